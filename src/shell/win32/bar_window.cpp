/*
 * Runs the bar's window: turns mouse, key and timer messages into handler calls and window moves,
 * and draws each frame into a bitmap that UpdateLayeredWindow puts on screen. Create has to
 * succeed before the other methods are of use, since it makes the window, the tooltip and the
 * first picture. Messages enter through the static proc, which finds the object in the window's
 * user data and passes them to handle. What changes the look goes through paint, which skips
 * frames that would look the same, while schedule keeps one timer at the pace animation_ asks for.
 */
#include "shell/win32/bar_window.h"

#include <commctrl.h>

#include <array>
#include <cmath>
#include <cstring>

#include "shell/win32/drop_target.h"
#include "util/windows.h"

namespace hamlo::shell::win32 {

namespace {

constexpr UINT_PTR kAnimationTimer = 1;
constexpr int kSize = barpaint::kBarSize;

// Where the pointer was when the message being handled was sent, on the screen: the pointer may
// have moved on since.
POINT messagePoint() {
  // The casts to short keep the sign: on a screen left of the primary one, x = -100 arrives as
  // 65436 and becomes -100 again.
  const DWORD at = GetMessagePos();
  return {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
}

bool reducedMotion() {
  // Starts as TRUE so that a failed query leaves motion on.
  BOOL animations = TRUE;
  SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0);
  return !animations;
}

}  // namespace

BarWindow::~BarWindow() {
  if (window_) {
    // The drop handlers capture this object, so they are withdrawn while the window still exists.
    // The tooltip is owned by the window and is destroyed with it.
    RevokeDragDrop(window_);
    DestroyWindow(window_);
  }
}

bool BarWindow::Create(Handlers handlers) {
  handlers_ = std::move(handlers);
  // paint dereferences skin_, so it is set before the first paint below.
  skin_ = &barart::SkinFor("");
  animation_ = barpaint::Animation(reducedMotion());
  startedAt_ = GetTickCount64();

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = proc;
  cls.hInstance = instance;
  // The hand the page shows over its button (IDC_HAND).
  cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
  cls.lpszClassName = kBarClass;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  RegisterClassExW(&cls);
  // The last argument carries this object to proc, which stores it on WM_NCCREATE.
  // UpdateLayeredWindow works only on a WS_EX_LAYERED window.
  window_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kBarClass, kBarTitle,
                            WS_POPUP, 0, 0, kSize, kSize, nullptr, nullptr, instance, this);
  if (!window_) return false;

  DropHandlers drops;
  drops.dragOver = [this](bool over) {
    dragOver_ = over;
    paint(true);
  };
  // dropFiles and dropText are called without a check for empty, unlike click, paste and message,
  // so the caller has to supply both.
  drops.files = [this](std::vector<std::string> paths) { handlers_.dropFiles(std::move(paths)); };
  drops.text = [this](std::string text) { handlers_.dropText(std::move(text)); };
  RegisterDropTarget(window_, std::move(drops));

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                             nullptr, instance, nullptr);
  updateTooltip();
  // SetDueSoon returns early for an unchanged count, so the mask for the initial count is made
  // here.
  badge_ = badgeMask(barpaint::BadgeText(dueSoon_));
  paint(true);
  return true;
}

// The window is shown before schedule runs, because schedule keeps the timer off while the bar is
// not visible.
void BarWindow::Show(Rect place) {
  SetWindowPos(window_, HWND_TOPMOST, place.X, place.Y, kSize, kSize,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  paint(true);
  schedule();
}

void BarWindow::Hide() {
  ShowWindow(window_, SW_HIDE);
  KillTimer(window_, kAnimationTimer);
  // Has to match the killed timer; with the old interval left here, schedule would see no change
  // and never restart it.
  frameMillis_ = 0;
  hover_ = false;
  dragOver_ = false;
}

bool BarWindow::Visible() const { return IsWindowVisible(window_) != FALSE; }

Rect BarWindow::Geometry() const {
  RECT r{};
  GetWindowRect(window_, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void BarWindow::Raise() {
  if (!Visible()) return;
  SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(window_);
  // WM_KEYDOWN, and with it Ctrl+V, reaches the bar only while it has the focus.
  SetFocus(window_);
}

// Keeps a pointer, not a copy: the skin has to outlive its use here.
void BarWindow::SetSkin(const barart::SkinArt& skin) {
  skin_ = &skin;
  paint(true);
}

void BarWindow::SetDueSoon(int count) {
  if (count == dueSoon_) return;
  dueSoon_ = count;
  updateTooltip();
  badge_ = badgeMask(barpaint::BadgeText(dueSoon_));
  paint(true);
}

void BarWindow::Flash() {
  animation_.Flash(now());
  paint();
  schedule();
}

void BarWindow::schedule() {
  const int millis = Visible() ? animation_.FrameMillis(now()) : 0;
  // Setting a running timer again restarts its countdown, so an unchanged interval is left alone.
  if (millis == frameMillis_) return;
  frameMillis_ = millis;
  if (millis == 0) {
    KillTimer(window_, kAnimationTimer);
  } else {
    SetTimer(window_, kAnimationTimer, static_cast<UINT>(millis), nullptr);
  }
}

// Seconds since Create: 1500 ticks later gives 1.5.
double BarWindow::now() const { return (GetTickCount64() - startedAt_) / 1000.0; }

void BarWindow::updateTooltip() {
  if (!tooltip_) return;
  // Text from an earlier call means the tool is already added, so only its text is replaced. The
  // hwnd and uId pair identifies it both times.
  const bool had = !tooltipText_.empty();
  tooltipText_ = windows::Widen(barpaint::Tooltip(dueSoon_));
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(window_);
  tool.lpszText = tooltipText_.data();
  SendMessageW(tooltip_, had ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
               reinterpret_cast<LPARAM>(&tool));
}

barpaint::TextMask BarWindow::badgeMask(const std::string& text) {
  barpaint::TextMask mask;
  if (text.empty()) return mask;
  const std::wstring wide = windows::Widen(text);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  // 10 pixels, bold, grey-scale smoothing: the coverage is read back as the text's alpha.
  HFONT font =
      CreateFontW(-10, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
  // A bitmap needs at least one pixel each way.
  mask.width = std::max(1, static_cast<int>(extent.cx));
  mask.height = std::max(1, static_cast<int>(extent.cy));

  BITMAPINFO info{};
  // The negative height puts the top row first in memory, the order in which the coverage is read.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), mask.width, -mask.height, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  std::memset(bits, 0, static_cast<size_t>(mask.width * mask.height * 4));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutW(dc, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
  // GDI may batch drawing calls; the flush makes the text land in bits before they are read.
  GdiFlush();
  mask.coverage.resize(static_cast<size_t>(mask.width * mask.height));
  const auto* px = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < mask.coverage.size(); ++i) {
    // White text on black makes the brightest channel the coverage. Rows of 32-bit pixels have no
    // padding, so in a mask 12 wide, pixel (3, 2) is i = 27, at byte 108.
    mask.coverage[i] = std::max({px[4 * i], px[4 * i + 1], px[4 * i + 2]});
  }
  // A bitmap or font cannot be deleted properly while selected, so the old ones go back first.
  SelectObject(dc, oldBitmap);
  SelectObject(dc, oldFont);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(dc);
  return mask;
}

void BarWindow::paint(bool always) {
  if (!window_) return;
  const double t = now();
  barpaint::BarState state;
  state.hoverScale = animation_.HoverScale(t);
  state.breathScale = animation_.BreathScale(t);
  state.dragOver = dragOver_;
  state.seedScale = animation_.SeedScale(t);
  // The same picture to an eighth of a pixel is not drawn again: most breathing frames change
  // nothing that shows.
  const std::array<long, 4> key = {std::lround(state.hoverScale * 36 * 8),
                                   std::lround(state.breathScale * 36 * 8), state.dragOver,
                                   std::lround(state.seedScale * 16 * 8)};
  // A hover scale of 1.0 gives 288 and 1.001 rounds to 288 too, so nothing is drawn; 1.01 gives
  // 291 and is. Skin and badge are not in the key, so a change to either has to pass always.
  if (!always && key == painted_) return;
  painted_ = key;
  state.badge = badge_;
  const barpaint::Image image = barpaint::PaintBar(*skin_, state);

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), image.width, -image.height, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::memcpy(bits, image.pixels.data(), image.pixels.size() * sizeof(uint32_t));
  HGDIOBJ old = SelectObject(dc, bitmap);
  SIZE size{image.width, image.height};
  POINT origin{0, 0};
  // AC_SRC_ALPHA expects colours already multiplied by their alpha; 255 adds no further fading.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The null position leaves the window where it is.
  UpdateLayeredWindow(window_, screen, nullptr, &size, dc, &origin, 0, &blend, ULW_ALPHA);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

// Asking for the interval again after each frame is what slows or stops the timer once the motion
// ends.
void BarWindow::animate() {
  paint();
  schedule();
}

LRESULT CALLBACK BarWindow::proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<BarWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<BarWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // During CreateWindowExW window_ is still null, so creation messages get the default handling.
  if (!self || !self->window_) return DefWindowProcW(window, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT BarWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kAnimationTimer) {
        animate();
        return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      if (!hover_) {
        hover_ = true;
        // Leave tracking ends once WM_MOUSELEAVE is sent, so each new entry asks for it again.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
        TrackMouseEvent(&track);
        animation_.SetHover(true, now());
        schedule();
      }
      if (pressed_) {
        const POINT at = messagePoint();
        const int dx = at.x - pressAt_.x, dy = at.y - pressAt_.y;
        // Once past the drag distance, moving_ stays set until the press ends, so coming back to
        // the start is still no click.
        if (!moving_ && (std::abs(dx) > GetSystemMetrics(SM_CXDRAG) ||
                         std::abs(dy) > GetSystemMetrics(SM_CYDRAG))) {
          moving_ = true;
        }
        if (moving_) {
          // Measured from the press, not the last move, so errors do not add up: left edge 80,
          // pressed at 100, pointer at 130 puts the edge at 110.
          SetWindowPos(window_, HWND_TOPMOST, pressRect_.left + dx, pressRect_.top + dy, 0, 0,
                       SWP_NOSIZE | SWP_NOACTIVATE);
        }
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      hover_ = false;
      animation_.SetHover(false, now());
      schedule();
      return 0;
    case WM_LBUTTONDOWN:
      pressed_ = true;
      moving_ = false;
      pressAt_ = messagePoint();
      GetWindowRect(window_, &pressRect_);
      // Without capture, a quick drag off the small window would lose its moves and the release.
      SetCapture(window_);
      return 0;
    case WM_LBUTTONUP: {
      if (moving_) {
        // Where the pointer let go, whatever moves the window did not see.
        const POINT at = messagePoint();
        SetWindowPos(window_, HWND_TOPMOST, pressRect_.left + at.x - pressAt_.x,
                     pressRect_.top + at.y - pressAt_.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
      }
      // Taken before ReleaseCapture, which sends WM_CAPTURECHANGED and clears both flags.
      const bool click = pressed_ && !moving_;
      pressed_ = false;
      moving_ = false;
      ReleaseCapture();
      if (click && handlers_.click) handlers_.click();
      return 0;
    }
    // Losing the capture to another window also ends the press, without a click.
    case WM_CAPTURECHANGED:
      pressed_ = false;
      moving_ = false;
      return 0;
    case WM_KEYDOWN:
      if (wp == 'V' && (GetKeyState(VK_CONTROL) & 0x8000) && handlers_.paste) {
        handlers_.paste();
        return 0;
      }
      break;
    case WM_DESTROY:
      KillTimer(window_, kAnimationTimer);
      frameMillis_ = 0;
      return 0;
    default:
      break;
  }
  if (handlers_.message) {
    // An empty answer means the handler did not want the message, which then gets the default
    // handling.
    if (auto handled = handlers_.message(msg, wp, lp)) return *handled;
  }
  return DefWindowProcW(window_, msg, wp, lp);
}

}  // namespace hamlo::shell::win32
