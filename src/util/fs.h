// util/fs.h
//
// File-system errors as values, in the form "<op> <path>: <system text>", with a missing file
// recognisable by identity (is(ErrNotExist)) whatever the operation.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/error.h"

namespace hamlo {

// The system's "no such file or directory".
extern const Error ErrNotExist;

// The error of a failed system call: "open /a/b: Permission denied".
Error SysError(std::string_view op, const std::filesystem::path& path, int errnum);
Error SysError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec);

}  // namespace hamlo
