// util/log.h
//
// The one log line form: "YYYY/MM/DD hh:mm:ss message" on standard error, local time. Each call
// writes one whole line, so lines from several threads never interleave.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "util/error.h"

namespace hamlo {

void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// For a write whose failure nobody waits to hear of (a remembered position, a contact's count, a
// background result): logs "<what>: <error>" when it failed.
template <typename T>
void LogFailure(std::string_view what, const Result<T>& result) {
  if (!result) Logf("{}: {}", what, result.error().message());
}

}  // namespace hamlo
