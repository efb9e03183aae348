// shell/win32/bar_paint.h
//
// The Windows bar's picture, drawn as the page's bar draws itself (BarView): a 48 × 48 plate
// with 20-pixel corners in the skin's collapsed background, the 36-pixel mascot in the middle
// (idle and breathing; open, with a 2-pixel ring, while something is dragged over the bar), the
// due-task badge at the top right and the seed at the bottom right after a capture. Hover grows
// the mascot to 1.08 in 0.15 s with the page's springy ease; the seed pops in over 0.22 s. The
// page clips everything to the plate's rounded square; so does this. There is no shadow: a
// layered window shows only what lies inside its 48 × 48.
//
// Pure computation on pixel buffers, so that it is the same on every platform and testable
// anywhere; the window (bar_window.h) supplies the badge's text as a coverage mask from the
// system's font.
//
// Thread-safety: no state; call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/win32/bar_art.h"

namespace hamlo::shell::barpaint {

inline constexpr int kBarSize = 48;

// Premultiplied 0xAARRGGBB, rows top down: in memory the BGRA a layered window takes.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A line of text as coverage, 0 (none) to 255 (full), width × height bytes.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;
};

// What the bar shows at one moment.
struct BarState {
  double hoverScale = 1;   // the mascot's growth under the pointer, 1 to about 1.1
  double breathScale = 1;  // the idle mascot's vertical stretch, 1 to 1.03
  bool dragOver = false;   // ring and the open picture
  double seedScale = 0;    // the seed's size, 0 for none (it overshoots 1 while popping in)
  TextMask badge;          // the badge's number, or empty for no badge
};

Image PaintBar(const barart::SkinArt& skin, const BarState& state);

// The badge's text for a due-soon count: "" for none, "99+" above 99.
std::string BadgeText(int dueSoon);
// The bar's tooltip for a due-soon count, as the page's bar shows it.
std::string Tooltip(int dueSoon);

// cubic-bezier(x1, y1, x2, y2) at progress t in [0, 1], as CSS computes a timing function.
double CubicBezier(double x1, double y1, double x2, double y2, double t);
// The page's --hl-ease-spring.
double SpringEase(double t);

// The moving parts, as the page's CSS moves them, from the times (in seconds on one clock) at
// which things happened.
class Animation {
 public:
  static constexpr double kHoverSeconds = 0.15;
  static constexpr double kBreathSeconds = 3.0;
  static constexpr double kPopSeconds = 0.22;
  static constexpr double kSeedSeconds = 1.5;
  static constexpr double kHoverScale = 1.08;
  static constexpr double kBreathScale = 1.03;
  static constexpr int kFastFrameMillis = 33;
  static constexpr int kBreathFrameMillis = 100;

  // reducedMotion: the system asks for less movement; the mascot does not breathe and the
  // transitions are instant.
  explicit Animation(bool reducedMotion = false) : reduced_(reducedMotion) {}

  void SetHover(bool hover, double now);
  // A capture: the seed pops in (again) and stays kSeedSeconds.
  void Flash(double now);

  double HoverScale(double now) const;
  double BreathScale(double now) const;
  double SeedScale(double now) const;
  // How long until the picture is worth drawing again: short while something pops or grows,
  // longer while only the breathing moves (it moves a pixel in a second and a half), 0 when
  // nothing moves at all.
  int FrameMillis(double now) const;

 private:
  bool reduced_;
  bool hover_ = false;
  double hoverFrom_ = 1, hoverTo_ = 1, hoverSince_ = -1e9;
  double flashAt_ = -1e9;
};

}  // namespace hamlo::shell::barpaint
