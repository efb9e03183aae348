/*
 * Implements the collation with ICU: one collator is opened per connection and handed to SQLite as
 * the context that each comparison gets back.
 */
#include <sqlite3.h>
#include <unicode/ucol.h>

#include "db/collate.h"

namespace hamlo::db {
namespace {

int compare(void* collator, int aLen, const void* a, int bLen, const void* b) {
  UErrorCode status = U_ZERO_ERROR;
  const auto r = ucol_strcollUTF8(static_cast<UCollator*>(collator), static_cast<const char*>(a),
                                  aLen, static_cast<const char*>(b), bLen, &status);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void destroy(void* collator) { ucol_close(static_cast<UCollator*>(collator)); }

}  // namespace

void RegisterChineseCollation(sqlite3* db) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("zh", &status);
  if (U_FAILURE(status) || collator == nullptr) return;
  // SQLite holds the collator from here on and calls destroy when the connection closes or the
  // collation is replaced.
  sqlite3_create_collation_v2(db, "zh", SQLITE_UTF8, collator, compare, destroy);
}

}  // namespace hamlo::db
