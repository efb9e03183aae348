// office-oxide: the text of an Office document on standard output.
//
//   office-oxide text <file>
//
// Exit status 0 with the whole text as UTF-8 on success. Otherwise one line on standard error
// and a non-zero status (2 for a wrong command line, 1 for a document that cannot be read);
// nothing is written to standard output then.
#include <string>
#include <string_view>

#include "extract.h"
#include "util/fs.h"
#include "util/platform.h"
#include "util/tool_output.h"

int main(int argc, char** argv) {
  hamlo::UseBinaryStandardStreams();
  if (argc != 3 || std::string_view(argv[1]) != "text") {
    hamlo::PrintToolError("用法: office-oxide text <文件>");
    return 2;
  }
  // The program's manifest makes the command line UTF-8 on Windows too.
  auto text = hamlo::oxide::ExtractFile(hamlo::PathFromUTF8(argv[2]));
  if (!text) {
    hamlo::PrintToolError(text.error().message());
    return 1;
  }
  if (!hamlo::WriteToolOutput(*text)) {
    hamlo::PrintToolError("写入标准输出失败");
    return 1;
  }
  return 0;
}
