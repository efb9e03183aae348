// util/tool_output.h
//
// The contract of the helper programs the library runs on a user's files (office-oxide,
// media-text, thumbnailer): what they read goes whole to standard output; a failure is one line
// on standard error, which the page shows as the file's error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace hamlo {

// `message` as the one line a helper program leaves on standard error, line break included.
inline std::string ToolErrorLine(std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  message += '\n';
  return message;
}

inline void PrintToolError(std::string message) {
  std::fputs(ToolErrorLine(std::move(message)).c_str(), stderr);
}

// Writes `text` whole to standard output; false when it could not.
inline bool WriteToolOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace hamlo
