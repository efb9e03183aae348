/*
 * Checks the embedded page and the lookups over it: index.html is present and the table is in
 * search order, the page carries no inline script or style, and MIME types follow the extension.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace hamlo::shell {
namespace {

TEST(Assets, IndexIsEmbeddedAndFound) {
  const Asset* index = FindAsset("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->bytes.find("<html"), std::string_view::npos);
  // A SHA-256 digest is 32 bytes, so 64 hex digits.
  EXPECT_EQ(index->sha256.size(), 64u);
  EXPECT_EQ(FindAsset("missing.html"), nullptr);
  EXPECT_EQ(FindAsset(""), nullptr);
  const auto all = Assets();
  // Strictly rising paths prove both the order FindAsset's binary search relies on and the absence
  // of duplicates.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].path, all[i].path);
}

TEST(Assets, ThePageHasNoInlineScriptOrStyle) {
  // Browser mode sends the page with a policy that runs only files of its own origin: anything
  // inline would simply not run.
  const std::string_view index = FindAsset("index.html")->bytes;
  for (size_t at = index.find("<script"); at != std::string_view::npos;
       at = index.find("<script", at + 1)) {
    // The tag's text from "<script" up to, not including, its ">".
    const std::string_view tag = index.substr(at, index.find('>', at) - at);
    // The leading space keeps an attribute such as data-src= from passing as src=.
    EXPECT_NE(tag.find(" src="), std::string_view::npos) << tag;
  }
  EXPECT_EQ(index.find("<style"), std::string_view::npos);
  EXPECT_EQ(index.find(" style="), std::string_view::npos);
}

TEST(Assets, MimeTypes) {
  struct Case {
    std::string_view path, want;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-3f2a.JS", "text/javascript; charset=utf-8"},
      {"assets/a.css", "text/css; charset=utf-8"},
      {"fonts/lxgw.woff2", "font/woff2"},
      {"img/logo.svg", "image/svg+xml"},
      {"assets.d/noext", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeType(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace hamlo::shell
