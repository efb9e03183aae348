// capture/platform/foreground.h
//
// What capture needs to know about the window in front: its title, and whether it belongs to
// the WeChat client (then its cleaned title names the chat a capture came from). The probes
// that read it from the desktop live beside this header, one per platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hamlo::platform {

struct ForegroundInfo {
  std::string Title;
  bool IsWeChat = false;
};

// Reads the foreground window; never fails (an unknown window is an empty title).
using ForegroundProbe = std::function<ForegroundInfo()>;

// The chat's name from a WeChat window title: drops " - 微信" and then " - WeChat" once each,
// then trims white space.
std::string CleanTitle(std::string_view title);

}  // namespace hamlo::platform
