// shell/win32/bar_window.h
//
// The bar on the Windows desktop: a layered (per-pixel alpha) 48 × 48 pop-up of class
// "HamloWindow", always on top and never in the taskbar, drawn by bar_paint.h from the current
// skin's pictures. It takes drops of files and text, Ctrl+V while it has the focus, shows the
// page's tooltip, follows the pointer when dragged and reports a click (a press and release
// without moving past the system's drag distance).
//
// The window also carries the shell's own traffic: messages the shell registers with OnMessage
// (the tray icon's, work handed to the main thread) reach it through its window procedure.
//
// Thread-safety: the thread that created it only.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/bar_art.h"
#include "shell/win32/bar_paint.h"
#include "shell/window.h"

namespace hamlo::shell::win32 {

inline constexpr wchar_t kBarClass[] = L"HamloWindow";
inline constexpr wchar_t kBarTitle[] = L"窖窖";

class BarWindow {
 public:
  struct Handlers {
    std::function<void()> click;
    std::function<void()> paste;
    std::function<void(std::vector<std::string> paths)> dropFiles;
    std::function<void(std::string text)> dropText;
    // Any other message; return a result to keep it from the default handling.
    std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)> message;
  };

  BarWindow() = default;
  ~BarWindow();
  BarWindow(const BarWindow&) = delete;
  BarWindow& operator=(const BarWindow&) = delete;

  // Makes the (hidden) window; false when no window can be made here (no desktop).
  bool Create(Handlers handlers);
  HWND Handle() const { return window_; }

  // Shows the bar at `place` (its size is the bar's own), on top of everything.
  void Show(Rect place);
  void Hide();
  bool Visible() const;
  // Where it is: its place once moved by the user.
  Rect Geometry() const;
  // Brings it to the front and gives it the focus.
  void Raise();

  void SetSkin(const barart::SkinArt& skin);
  void SetDueSoon(int count);
  // The seed after a capture.
  void Flash();

 private:
  static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // Draws the bar if its picture changed since the last time (always: whatever changed).
  void paint(bool always = false);
  void animate();
  // Sets the animation timer to what the moving parts need now.
  void schedule();
  double now() const;
  void updateTooltip();
  barpaint::TextMask badgeMask(const std::string& text);

  HWND window_ = nullptr;
  HWND tooltip_ = nullptr;
  Handlers handlers_;
  const barart::SkinArt* skin_ = nullptr;
  barpaint::Animation animation_;
  int frameMillis_ = 0;  // the animation timer's interval; 0 while it is off
  std::array<long, 4> painted_{};
  int dueSoon_ = 0;
  barpaint::TextMask badge_;
  bool dragOver_ = false;
  bool hover_ = false;
  // A press of the left button: where, and whether it became a move of the window.
  bool pressed_ = false;
  bool moving_ = false;
  POINT pressAt_{};
  RECT pressRect_{};
  std::wstring tooltipText_;
  ULONGLONG startedAt_ = 0;
};

}  // namespace hamlo::shell::win32
