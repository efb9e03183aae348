// shell/win32/bar_status.h
//
// What the Windows bar decides as the page's bar decides it: the due-task badge's count and its
// poll interval, and what follows one of the bar's own captures (the seed, or a dialog saying
// why nothing was kept). The texts are the page's.
//
// Thread-safety: no state; call from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/time.h"

namespace hamlo::shell::barstatus {

// Minutes between due-task polls for the "task_refresh_minutes" setting: its leading decimal
// number when above 0, at most 1440; else 1.
int PollMinutes(std::string_view setting);

// Open tasks (ListTasks' answer) that are overdue or due within a day of `now`.
int DueSoonCount(const Json& tasks, TimePoint now);

enum class Capture { kPaste, kTextDrop, kFileDrop };

struct Notice {
  std::string title;
  std::string message;
};

// A capture's answer: true when it kept something (the bar shows the seed).
bool Captured(const CallResult& result);
// The dialog for a capture that kept nothing or failed; nullopt when it kept something.
std::optional<Notice> CaptureNotice(Capture kind, const CallResult& result);

}  // namespace hamlo::shell::barstatus
