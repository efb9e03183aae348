// media-text/media_text.h
//
// The text of PDFs and of pictures. A PDF gives its own text layer, page by page in the reading
// order pdftotext uses; a page without one (a scan) and a picture give what optical character
// recognition reads in Simplified Chinese and English together.
//
// Every limit below turns a hostile file into an error (or, for recognition, a smaller picture)
// instead of unbounded time or memory. The tool's process also carries a memory cap and a
// deadline of its own (main.cpp), for what no limit here can see inside the libraries.
//
// Thread-safety: each call stands alone; a Recognizer serves one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::media {

struct Limits {
  // A PDF that claims more pages is refused: its page tree alone could take minutes.
  int maxPages = 5000;
  // Pages without a text layer that are recognised in one PDF (a few seconds each); the later
  // ones are left out, so a scanned book still gives its first pages within the time limit.
  int maxRecognisedPages = 40;
  // A picture or rendered page whose size claims more pixels is refused before it is decoded:
  // a 100,000 × 100,000 header must not make us allocate 10 GB.
  uint64_t maxDecodedPixels = 200'000'000;
  // Larger pictures are scaled down to this many pixels before recognition (never refused).
  uint64_t maxRecognisedPixels = 12'000'000;
  // The text written out; a document that would give more fails.
  uint64_t maxOutputBytes = 32ull << 20;
  // Recognition of one picture or page stops here, keeping what it read so far; pages of a PDF
  // past the overall budget are not recognised at all.
  std::chrono::milliseconds pictureBudget{45'000};
  std::chrono::milliseconds documentBudget{80'000};
};

// The PDF needs a password to be opened.
extern const Error ErrEncrypted;

// The folder holding chi_sim.traineddata and eng.traineddata: $TESSDATA_PREFIX when it holds
// them, else where Debian puts them (/usr/share/tesseract-ocr/<version>/tessdata).
Result<std::filesystem::path> FindLanguageData();

// The PDF's text: each page's text layer, or what recognition reads on a page without one;
// each page's text ends with one line break.
Result<std::string> PdfText(const std::filesystem::path& path, const Limits& limits = {});

// What recognition reads in a PNG, JPEG, GIF, BMP, WebP or TIFF picture (told by content, not
// by the name). Small screenshots are scaled up first, large pictures down.
Result<std::string> PictureText(const std::filesystem::path& path, const Limits& limits = {});

// Recognition puts a space between neighbouring Han characters and trails spaces and blank
// lines; this takes them out, keeping the spaces between words of Latin script.
std::string TidyRecognised(std::string_view text);

}  // namespace hamlo::media
