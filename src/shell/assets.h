// shell/assets.h
//
// The page's files, carried inside the program: the built page (frontend/dist) when it existed
// at build time, else a small placeholder page of ours. Paths are relative to the page's root
// with "/" separators ("index.html", "assets/index-3f2a.js").
//
// Thread-safety: immutable after start; read from any thread.
#pragma once

#include <span>
#include <string_view>

namespace hamlo::shell {

struct Asset {
  std::string_view path;
  std::string_view bytes;
  std::string_view sha256;  // of the bytes, in hex: a stable validator for caches
};

// Every embedded file, sorted by path.
std::span<const Asset> Assets();

// The file at `path`, or nullptr.
const Asset* FindAsset(std::string_view path);

// The MIME type served for a path, from its extension ("text/html; charset=utf-8" for .html).
std::string_view MimeType(std::string_view path);

}  // namespace hamlo::shell
