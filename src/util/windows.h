// util/windows.h
//
// For the Windows files of each folder (*_windows.cpp) only: text between the program's UTF-8
// and the wide strings of the Windows API, and Windows error codes as the program's errors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::windows {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);

// One argument as the Microsoft C runtime (and CommandLineToArgvW) reads it back: quoted when it
// is empty or holds white space or a quote; backslashes doubled only where a quote follows them.
std::wstring QuoteArgument(const std::wstring& arg);

// A failed Windows call as util/fs.h's errors: "<op> <path>: <system text>", with a missing
// file, a full disk and a write-protected disk recognisable as ErrNotExist, ErrNoSpace and
// ErrReadOnly.
Error SysError(std::string_view op, const std::filesystem::path& path, unsigned long code);

}  // namespace hamlo::windows
