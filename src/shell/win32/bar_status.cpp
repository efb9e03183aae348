/*
 * Turns a setting's text, a task list and a capture's result into what the bar needs: a poll
 * interval, a due count and an optional notice. The functions keep no state, and unusable input
 * yields a default or is skipped.
 */
#include "shell/win32/bar_status.h"

#include <algorithm>
#include <cctype>

namespace hamlo::shell::barstatus {

int PollMinutes(std::string_view setting) {
  // As the page's parseInt: white space, a sign, then digits; whatever follows is ignored.
  size_t i = 0;
  while (i < setting.size() && std::isspace(static_cast<unsigned char>(setting[i]))) ++i;
  bool negative = false;
  if (i < setting.size() && (setting[i] == '+' || setting[i] == '-'))
    negative = setting[i++] == '-';
  long long value = 0;
  bool digits = false;
  for (; i < setting.size() && std::isdigit(static_cast<unsigned char>(setting[i])); ++i) {
    digits = true;
    // Capping at every digit keeps value * 10 from overflowing however long the text is.
    value = std::min<long long>(value * 10 + (setting[i] - '0'), 1'000'000);
  }
  if (!digits || negative || value <= 0) return 1;
  return static_cast<int>(std::min<long long>(value, 1440));
}

int DueSoonCount(const Json& tasks, TimePoint now) {
  if (!tasks.is_array()) return 0;
  const TimePoint horizon = now + std::chrono::hours(24);
  int count = 0;
  for (const Json& task : tasks) {
    // The order matters: the key must be known to exist before a const Json is indexed with it.
    if (!task.is_object() || !task.contains("dueAt") || !task["dueAt"].is_string()) continue;
    const auto due = ParseRFC3339(task["dueAt"].get<std::string>());
    if (due && due->time <= horizon) ++count;
  }
  return count;
}

// Looks at value alone, so an answer held only in written does not count.
bool Captured(const CallResult& result) {
  return result.code == CallResult::Code::kOk && result.value.is_array() && !result.value.empty();
}

std::optional<Notice> CaptureNotice(Capture kind, const CallResult& result) {
  if (Captured(result)) return std::nullopt;
  // Failure comes first, so its error text is not hidden behind the "nothing new" messages.
  if (result.code != CallResult::Code::kOk) {
    return Notice{kind == Capture::kPaste ? "粘贴失败" : "保存失败", result.error};
  }
  if (kind == Capture::kFileDrop) return Notice{"拖入", "没有新内容（可能重复或读取失败）"};
  return Notice{"粘贴", "没有解析到内容"};
}

}  // namespace hamlo::shell::barstatus
