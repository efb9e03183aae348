// util/fs.h
//
// File-system errors as values, in the form "<op> <path>: <system text>", with a missing file,
// a full disk and a read-only file system recognisable by identity (is(ErrNotExist),
// is(ErrNoSpace), is(ErrReadOnly)) whatever the operation.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/error.h"

// Windows has no quota error of its own: a full quota is a full disk there.
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif

namespace hamlo {

// The system's "no such file or directory".
extern const Error ErrNotExist;
// The system's "no space left on device"; a full quota (EDQUOT) counts as the same.
extern const Error ErrNoSpace;
// The system's "read-only file system".
extern const Error ErrReadOnly;
// A path that names a named pipe, a device, a socket or a folder where a file's bytes are wanted.
extern const Error ErrNotRegular;

// The text a user is shown for a failed operation: a full disk or a read-only file system is
// said as such in front of the error's own text, everything else is the error's text unchanged.
// Errors from libraries that keep only the system's text (the search index) are recognised by
// that text.
std::string UserErrorText(const Error& err);

// A path from the program's UTF-8 text. A path made from a std::string reads it in the C
// library's narrow encoding instead, which on Windows is never UTF-8 (its C library has no UTF-8
// locale): every text that names a file becomes a path through here. Bytes that are not UTF-8
// become U+FFFD on Windows and stay as they are elsewhere.
std::filesystem::path PathFromUTF8(std::string_view utf8);
// The path's UTF-8 text, for the user, the page, and libraries that take UTF-8 file names on
// every platform (SQLite, libzip).
std::string PathToUTF8(const std::filesystem::path& path);

// The error of a failed system call: "open /a/b: Permission denied".
Error SysError(std::string_view op, const std::filesystem::path& path, int errnum);
Error SysError(std::string_view op, const std::filesystem::path& path, const std::error_code& ec);

}  // namespace hamlo
