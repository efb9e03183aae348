/*
 * Gives SQLite a function that turns text into an ICU sort key for Chinese. Registration opens a
 * collator and hands it to the connection as the function's user data; a call takes it back from
 * there, widens the text to UTF-16 and returns the key as a blob.
 */
#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <vector>

#include "db/sort_key.h"

namespace hamlo::db {
namespace {

void zhKey(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  auto* collator = static_cast<UCollator*>(sqlite3_user_data(context));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int bytes = sqlite3_value_bytes(argv[0]);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // Ill-formed UTF-8 becomes U+FFFD rather than no key.
  std::vector<UChar> wide(static_cast<size_t>(bytes) + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text, bytes, 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return sqlite3_result_error(context, "zh_key: bad text", -1);
  // A first guess at the size: two Han characters (6 UTF-8 bytes, 2 units) get 24 bytes. When the
  // key is longer, ICU returns the length it needs and the second call fills it.
  std::vector<uint8_t> key(static_cast<size_t>(units) * 4 + 16);
  int32_t length =
      ucol_getSortKey(collator, wide.data(), units, key.data(), static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(length));
    length = ucol_getSortKey(collator, wide.data(), units, key.data(), length);
  }
  sqlite3_result_blob(context, key.data(), length, SQLITE_TRANSIENT);
}

// SQLite runs this when the function is replaced or the connection closes, and also when
// registering fails, so the collator is not closed anywhere else.
void destroy(void* collator) { ucol_close(static_cast<UCollator*>(collator)); }

}  // namespace

void RegisterChineseSortKey(sqlite3* db) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("zh", &status);
  if (U_FAILURE(status) || collator == nullptr) return;
  sqlite3_create_function_v2(db, "zh_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, collator, zhKey,
                             nullptr, nullptr, destroy);
}

}  // namespace hamlo::db
