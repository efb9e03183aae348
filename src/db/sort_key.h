// db/sort_key.h
//
// zh_key(text): a blob whose byte order is the order a Chinese reader expects of the texts (Han
// characters by their reading), the order the page's own Intl.Collator("zh") gives, so that a
// list sorted by the database reads the same as one sorted in the page. NULL stays NULL.
//
// A key is made once per row; sorting then compares bytes. A collation would instead compare,
// and convert, both texts at every step of a sort: ten times slower on a large folder.
//
// Thread-safety: each connection gets a collator of its own.
#pragma once

struct sqlite3;

namespace hamlo::db {

// Registers zh_key on the connection; on failure the connection has no such function and any
// statement that names it fails to prepare.
void RegisterChineseSortKey(sqlite3* db);

}  // namespace hamlo::db
