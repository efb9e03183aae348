// capture/wechatparse/parse.h
//
// Splits pasted text into chat messages. Text copied out of the WeChat desktop client is a run
// of messages, each introduced by a header naming the sender and the sending time; any other
// text still yields messages (one per paragraph, without sender and time), so a caller never has
// to decide in advance what kind of text it holds. Also the rule that derives an item's title
// from its content.
//
// Pure text processing: no input or output. The patterns are compiled once and only read
// afterwards, so every function may be called from any thread at any time. Invalid UTF-8 never
// fails; it is carried into the results unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hamlo::wechatparse {

struct ParsedMessage {
  std::string Sender;   // as written in the header; empty when the text gave none
  std::string Time;     // RFC 3339 in the local zone; empty when no header time was readable
  std::string Content;  // the message's lines joined with "\n", trimmed as a whole
};

// Never fails; the list is empty only when `text` is empty or white space.
std::vector<ParsedMessage> Parse(std::string_view text);

// The first line of the trimmed content, cut to 40 characters; "无标题" when nothing is left.
std::string TitleFromContent(std::string_view content);

// A header's date and time ("2024-03-05 14:30:12", "2024/3/5 9:05", "2024年3月5日 14:30") read
// as local wall-clock time, in RFC 3339; empty when no form reads it or the date does not exist.
// Exposed for tests; callers outside this folder use Parse.
std::string parseTime(std::string_view raw);

}  // namespace hamlo::wechatparse
