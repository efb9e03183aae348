/*
 * Finds the page's embedded files and names the content type each path is served with. FindAsset
 * searches the table by halves, so the generated table must be sorted by path; MimeType works from
 * the path's text alone and does not need the file to exist.
 */
#include "shell/assets.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace hamlo::shell {

// Defined in the generated page_assets.cpp.
std::span<const Asset> embeddedAssets();

std::span<const Asset> Assets() { return embeddedAssets(); }

const Asset* FindAsset(std::string_view path) {
  const auto assets = Assets();
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one sought, which may be a different file
  // or the end, so equality is checked here.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view MimeType(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "assets.d/noext" the dot is at 6 and the
  // slash at 8, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lower-cased below, so "JS" matches "js"; a path ending in a dot gives an empty extension and
  // falls through to the default.
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace hamlo::shell
