// Helpers shared by the index's test files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/engine.h"
#include "util/testing/temp_dir.h"

namespace hamlo::search {

using hamlo::testing::TempDir;

// Binary mode keeps the bytes as they are on disk, so a marker that differs only by a trailing
// line feed compares unequal. A file that cannot be opened reads as "".
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed open is recorded without stopping the test and gives null. Any earlier engine on the
// same `dir` must be gone first, or the open is refused.
inline std::unique_ptr<Engine> open(const TempDir& dir) {
  auto engine = Engine::New(dir / "index");
  EXPECT_TRUE(engine) << engine.error().message();
  return engine ? std::move(*engine) : nullptr;
}

// The default time is 02:00 UTC on that day, which the date filter tests count on.
inline Doc doc(int64_t id, std::string content, std::string kind = "text",
               std::string nodePath = "1/", std::string msgTime = "2026-03-01T10:00:00+08:00") {
  Doc d;
  d.ItemID = id;
  d.Content = std::move(content);
  d.Kind = std::move(kind);
  d.NodePath = std::move(nodePath);
  d.MsgTime = std::move(msgTime);
  return d;
}

// Keeps the order of the hits. A failed search also gives an empty list, but the recorded failure
// keeps a test that expects no hits from passing.
inline std::vector<int64_t> ids(Engine& e, const std::string& q, const Filter& f = {},
                                int limit = 50) {
  auto hits = e.Search(q, f, limit);
  EXPECT_TRUE(hits) << q << ": " << hits.error().message();
  std::vector<int64_t> out;
  if (hits) {
    for (const auto& h : *hits) out.push_back(h.ItemID);
  }
  return out;
}

using Ids = std::vector<int64_t>;

// The names in the index folder once `dir`'s engine has been opened there: what a rebuild
// leaves beside the live index shows as more.
inline std::vector<std::string> indexEntries(const TempDir& dir) {
  // The temporary engine is destroyed within this statement, before the listing; an existing
  // folder is listed without being opened.
  if (!std::filesystem::exists(dir / "index")) open(dir);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "index")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace hamlo::search
