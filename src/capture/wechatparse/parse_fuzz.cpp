// Parse and TitleFromContent on arbitrary bytes: no crash, no hang, and the promises of the
// header hold (no message is wholly empty, contents are trimmed, titles are short).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/wechatparse/parse.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hamlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto messages = wechatparse::Parse(text);
  if (messages.empty() != TrimSpace(text).empty()) std::abort();
  for (const auto& m : messages) {
    if (m.Sender.empty() && m.Time.empty() && m.Content.empty()) std::abort();
    if (TrimSpace(m.Content).size() != m.Content.size()) std::abort();
    const std::string title = wechatparse::TitleFromContent(m.Content);
    if (title.empty() || title.size() > 40 * 4) std::abort();
  }
  wechatparse::parseTime(text);
  return 0;
}
