// db/collate.h
//
// The "zh" collation: text ordered as a Chinese reader expects it (Han characters by their
// reading), the order the page's own Intl.Collator("zh") gives, so that a list sorted by the
// database reads the same as one sorted in the page.
//
// Thread-safety: each connection gets a comparer of its own.
#pragma once

struct sqlite3;

namespace hamlo::db {

// Registers "zh" on the connection; on failure the connection has no such collation and any
// statement that names it fails to prepare.
void RegisterChineseCollation(sqlite3* db);

}  // namespace hamlo::db
