// db/test_db.h
//
// A database in a temporary folder, plus a raw connection for arranging rows the queries
// cannot write (legacy shapes, failure triggers). For tests only.
#pragma once

#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "util/testing/temp_dir.h"

namespace hamlo::db {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SQLite::Open(path());
    ASSERT_TRUE(opened) << opened.error().message();
    db = std::move(*opened);
  }

  std::string path() const { return (dir / "metadata.db").string(); }

  // Runs raw SQL on a connection of its own.
  void Sql(const std::string& sql) {
    auto conn = Conn::Open(path());
    ASSERT_TRUE(conn);
    auto st = (*conn)->ExecScript(sql);
    ASSERT_TRUE(st) << st.error().message();
  }

  static Item TextItem(std::string title, int64_t nodeID = types::InboxNodeID) {
    Item item;
    item.Kind = "text";
    item.Title = std::move(title);
    item.CapturedAt = "2026-11-05T18:00:00+08:00";
    item.NodeID = nodeID;
    return item;
  }

  int64_t Insert(const Item& item) {
    auto id = db->InsertItem(item);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  testing::TempDir dir;
  std::unique_ptr<SQLite> db;
};

template <typename T>
std::vector<int64_t> IDs(const std::vector<T>& records) {
  std::vector<int64_t> ids;
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

}  // namespace hamlo::db
