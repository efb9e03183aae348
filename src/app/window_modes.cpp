/*
 * Switches one window between the bar and the expanded view, and works out each place from the
 * saved settings, the primary screen and built-in defaults. The mode methods take the mutex, then
 * call private helpers that expect it to be held and must not lock it again. Before leaving a mode
 * they save its geometry, since the window can only report the place it has now. Saved values pass
 * through text: save writes "a,b" and parsePair reads it back.
 */
#include "app/window_modes.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include <fmt/format.h>

#include "util/log.h"
#include "util/strings.h"

namespace hamlo::app {

// "12, -3x" gives {12, -3}. "12 ,3" gives nothing, because white space is skipped before a number
// but not before the comma.
std::optional<std::pair<int, int>> parsePair(std::string_view text) {
  text = TrimSpace(text);
  auto readInt = [&](int& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    bool negative = false;
    // The sign is taken here because from_chars does not accept a leading "+".
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    // Wider than int, so that the digits of -2147483648 fit before the sign is applied; the range
    // check follows.
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
  };
  int a = 0, b = 0;
  if (!readInt(a)) return std::nullopt;
  if (text.empty() || text.front() != ',') return std::nullopt;
  text.remove_prefix(1);
  if (!readInt(b)) return std::nullopt;
  return std::pair{a, b};
}

void WindowModes::Attach(shell::Window* window, service::Service* settings) {
  std::lock_guard lock(mu_);
  window_ = window;
  settings_ = settings;
}

bool WindowModes::Expanded() {
  std::lock_guard lock(mu_);
  return expanded_;
}

void WindowModes::ShowBar() {
  std::lock_guard lock(mu_);
  if (window_ && settings_) window_->ShowBar(barPlace());
}

Status WindowModes::ExpandWindow() {
  std::lock_guard lock(mu_);
  // A second call must stop here: the window's geometry is now the expanded one and would be saved
  // as the bar's place.
  if (expanded_) return {};
  // Set before the window check, so the mode changes even with nothing attached.
  expanded_ = true;
  if (!window_ || !settings_) return {};

  // Read while the window is still the bar; after ShowExpanded this place would be lost.
  const shell::Rect bar = window_->Geometry();
  save("bar_pos", bar.X, bar.Y);

  shell::Size size = kExpandedSize;
  // A saved size with a zero or negative side is ignored in favour of the default.
  if (auto kept = saved("manager_size"); kept && kept->first > 0 && kept->second > 0) {
    size = {kept->first, kept->second};
  }
  // On a 1024 × 768 screen the default 1280 × 800 becomes 1024 × 768. With no known screen the
  // size stays as it is.
  if (const shell::Size screen = primaryScreen(); screen.Width > 0 && screen.Height > 0) {
    size = {std::min(size.Width, screen.Width), std::min(size.Height, screen.Height)};
  }
  // With no saved place the window opens from the bar's corner. On 1920 × 1080 a bar at (1848,
  // 344) gives (640, 280), the furthest corner at which 1280 × 800 still fits.
  const auto [x, y] = saved("manager_pos").value_or(std::pair{bar.X, bar.Y});
  const auto [cx, cy] = ClampToScreen({x, y, size.Width, size.Height});
  window_->ShowExpanded({cx, cy, size.Width, size.Height}, kExpandedMinimum);
  return {};
}

Status WindowModes::CollapseWindow() {
  std::lock_guard lock(mu_);
  // Only a window that was expanded has an expanded geometry to save; in bar mode this would store
  // the bar's size as the manager's. The bar is shown either way.
  const bool wasExpanded = std::exchange(expanded_, false);
  if (!window_ || !settings_) return {};
  if (wasExpanded) saveExpanded(window_->Geometry());
  window_->ShowBar(barPlace());
  return {};
}

void WindowModes::SaveGeometry() {
  std::lock_guard lock(mu_);
  if (!window_ || !settings_) return;
  const shell::Rect now = window_->Geometry();
  if (expanded_) {
    saveExpanded(now);
  } else {
    save("bar_pos", now.X, now.Y);
  }
}

std::pair<int, int> WindowModes::ClampToScreen(shell::Rect rect) {
  const shell::Size screen = primaryScreen();
  if (screen.Width <= 0 || screen.Height <= 0) return {rect.X, rect.Y};
  const int w = std::min(rect.Width, screen.Width);
  const int h = std::min(rect.Height, screen.Height);
  // The far edges are applied first and zero last, so a rectangle larger than the screen ends at 0
  // rather than at a negative corner.
  const int x = std::min(rect.X, screen.Width - w);
  const int y = std::min(rect.Y, screen.Height - h);
  return {std::max(x, 0), std::max(y, 0)};
}

shell::Size WindowModes::primaryScreen() {
  if (!window_) return {};
  auto screens = window_->Screens();
  // A zero size stands for "no screen known", which the callers test for.
  if (!screens || screens->empty()) return {};
  const auto primary = std::ranges::find_if(*screens, &shell::Screen::IsPrimary);
  const shell::Screen& s = primary != screens->end() ? *primary : screens->front();
  // The logical size stands in only when Width or Height is not positive.
  if (s.Width > 0 && s.Height > 0) return {s.Width, s.Height};
  return {s.LogicalWidth, s.LogicalHeight};
}

shell::Rect WindowModes::barPlace() {
  auto place = saved("bar_pos");
  if (!place) place = saved("window_pos");
  if (!place) {
    // 24 px in from the right edge, a third of the way down.
    const shell::Size screen = primaryScreen();
    if (screen.Width <= 0 || screen.Height <= 0) return {0, 0, kBarSize.Width, kBarSize.Height};
    // 72 is the bar's 48 plus the 24 px margin: 1920 × 1080 gives (1848, 344).
    place = {screen.Width - 72, (screen.Height - kBarSize.Height) / 3};
  }
  const auto [x, y] = ClampToScreen({place->first, place->second, kBarSize.Width, kBarSize.Height});
  return {x, y, kBarSize.Width, kBarSize.Height};
}

// A failed read, a blank value and text that does not parse all count as not saved, so callers
// fall back to their defaults. settings_ must be set, which the public callers check first.
std::optional<std::pair<int, int>> WindowModes::saved(std::string_view key) {
  auto value = settings_->GetSetting(key);
  if (!value || TrimSpace(*value).empty()) return std::nullopt;
  return parsePair(*value);
}

void WindowModes::saveExpanded(shell::Rect manager) {
  save("manager_pos", manager.X, manager.Y);
  save("manager_size", manager.Width, manager.Height);
}

void WindowModes::save(std::string_view key, int a, int b) {
  // A failed save only loses a remembered place.
  LogFailure("saving the window's place", settings_->SetSetting(key, fmt::format("{},{}", a, b)));
}

}  // namespace hamlo::app
