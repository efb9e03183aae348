// thumbnailer/thumbnail.h
//
// A small picture of an image (JPEG, PNG, WebP, GIF, HEIC, BMP) or of a PDF's first page, made
// with libvips for the item list and the detail panel. Meant to run in a process of its own
// (the thumbnailer tool): a decoder that a hostile file crashes or hangs takes only that process
// with it, and the caller's time limit ends it.
//
// The file's kind is told by its first bytes, never by its name; only the decoders of these
// kinds are enabled, and a picture that claims more than kMaxPixels is refused from its header,
// before anything is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::thumbnailer {

// A 200-megapixel phone photo passes; 100,000 × 100,000 does not.
inline constexpr uint64_t kMaxPixels = 256ull << 20;

// What the first bytes say a file is; kUnknown for anything we make no picture of.
enum class Kind { kUnknown, kJpeg, kPng, kGif, kWebp, kBmp, kHeif, kPdf };
Kind Sniff(std::string_view head);

// Starts libvips with one worker thread, no operation cache and only the decoders above.
// Call once, before MakeThumbnail.
Status Init(const char* argv0);

// Writes a WebP picture whose longer side is at most `size` pixels (never enlarged) to `out`.
// Errors are the user's texts: unknown kind, too large, damaged file, failed write.
Status MakeThumbnail(const std::string& input, const std::string& out, int size);

}  // namespace hamlo::thumbnailer
