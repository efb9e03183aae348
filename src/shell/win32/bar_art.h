// shell/win32/bar_art.h
//
// The Windows bar's pictures and colours, made from the page's own by
// tools/windows/make_bar_art.py and carried inside the program: for every skin the idle, open and
// seed mascots (drawn at twice the size the bar shows them) and the bar's colours.
//
// Thread-safety: immutable; read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hamlo::shell::barart {

// Where a picture's pixels are in Pixels(): premultiplied BGRA, rows top down.
struct SpriteRef {
  uint32_t offset = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Colours as 0xAARRGGBB.
struct SkinArt {
  const char* id;
  uint32_t background;  // the collapsed bar's background
  uint32_t primary;     // the badge
  uint32_t onPrimary;   // the badge's number
  uint32_t ring;        // the ring while something is dragged over the bar
  SpriteRef idle, open, seed;
};

// Every skin, in the gallery's order; the first is the classic one.
std::span<const SkinArt> Skins();
// The skin called `id`, or the classic one for an unknown or empty id.
const SkinArt& SkinFor(std::string_view id);
// The bytes every SpriteRef points into.
std::span<const uint8_t> Pixels();

}  // namespace hamlo::shell::barart
