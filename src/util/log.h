// util/log.h
//
// The one log line form: "YYYY/MM/DD hh:mm:ss message" on standard error, local time. Each call
// writes one whole line, so lines from several threads never interleave.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hamlo {

void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace hamlo
