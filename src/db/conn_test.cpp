#include "db/conn.h"

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::db {
namespace {

// A full disk and a read-only database keep SQLite's text and are recognisable by kind, so the
// message a user sees can say what to do about them.
TEST(Conn, FullAndReadOnlyDatabasesAreMarked) {
  hamlo::testing::TempDir dir;
  auto conn = Conn::Open((dir / "full.db").string());
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE((*conn)->ExecScript("CREATE TABLE t(x); PRAGMA max_page_count = 8;"));
  const std::string blob(4096, 'x');
  Status full;
  for (int i = 0; i < 20 && full; ++i) {
    auto r = (*conn)->Exec("INSERT INTO t VALUES (?)", {std::string_view(blob)});
    if (!r) full = Fail(r.error());
  }
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "database or disk is full");
  EXPECT_TRUE(full.error().is(ErrNoSpace));
  EXPECT_FALSE(full.error().is(ErrReadOnly));

  ASSERT_TRUE((*conn)->ExecScript("PRAGMA query_only = 1;"));
  auto readOnly = (*conn)->Exec("DELETE FROM t");
  ASSERT_FALSE(readOnly);
  EXPECT_EQ(readOnly.error().message(), "attempt to write a readonly database");
  EXPECT_TRUE(readOnly.error().is(ErrReadOnly));
  auto script = (*conn)->ExecScript("DELETE FROM t;");
  ASSERT_FALSE(script);
  EXPECT_TRUE(script.error().is(ErrReadOnly));

  // Other failures stay unmarked, also after a marked one.
  auto syntax = (*conn)->Exec("SELECT nothing FROM nowhere");
  ASSERT_FALSE(syntax);
  EXPECT_FALSE(syntax.error().is(ErrNoSpace) || syntax.error().is(ErrReadOnly));
}

}  // namespace
}  // namespace hamlo::db
