// app/window_modes.h
//
// The window's two modes and the one place that decides where each goes: the 48 × 48
// always-on-top bar at the screen edge, and the expanded window (1280 × 800 unless the user made
// it another size, never smaller than 640 × 480). Places are clamped into the primary screen and
// remembered in the settings "bar_pos", "manager_pos" and "manager_size" (an older
// installation's "window_pos" stands in for a missing "bar_pos"). How a mode is shown is the
// window's business (shell/window.h).
//
// Until Attach gives it a window and the settings, a mode change only changes the mode: browser
// mode has no window, and a call before start-up has no library to remember places in.
//
// Thread-safety: every method may run on any thread; one mutex serialises the mode changes.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "service/service.h"
#include "shell/window.h"

namespace hamlo::app {

inline constexpr shell::Size kBarSize{48, 48};
inline constexpr shell::Size kExpandedSize{1280, 800};
inline constexpr shell::Size kExpandedMinimum{640, 480};

// "a,b": optional white space, two signed decimal integers joined by a comma; anything after
// the second number is ignored.
std::optional<std::pair<int, int>> parsePair(std::string_view text);

class WindowModes {
 public:
  void Attach(shell::Window* window, service::Service* settings);

  // Start-up: the bar at its remembered place.
  void ShowBar();
  Status ExpandWindow();
  Status CollapseWindow();
  // A close: remembers the current mode's place (and size, expanded).
  void SaveGeometry();
  bool Expanded();

  // The top-left corner that keeps `rect` inside the primary screen (unchanged without one).
  std::pair<int, int> ClampToScreen(shell::Rect rect);

 private:
  shell::Size primaryScreen();
  shell::Rect barPlace();
  std::optional<std::pair<int, int>> saved(std::string_view key);
  void save(std::string_view key, int a, int b);
  void saveExpanded(shell::Rect manager);

  std::mutex mu_;
  bool expanded_ = false;
  shell::Window* window_ = nullptr;
  service::Service* settings_ = nullptr;
};

}  // namespace hamlo::app
