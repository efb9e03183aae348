/*
 * Gives SQLite the same sort key function through the system's own string mapping. The locale is
 * named in each call, so registration has no user data to pass and nothing to free.
 */
#include <windows.h>

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "db/sort_key.h"
#include "util/windows.h"

namespace hamlo::db {
namespace {

// Windows' own zh-CN order (by pinyin), the one the system's lists use.
void zhKey(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::wstring wide =
      windows::Widen(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  const int length = static_cast<int>(wide.size());
  // With no buffer the call only reports the size of the key, in bytes rather than characters for
  // LCMAP_SORTKEY; the second call fills a buffer of that size.
  int bytes =
      LCMapStringEx(L"zh-CN", LCMAP_SORTKEY, wide.data(), length, nullptr, 0, nullptr, nullptr, 0);
  // Empty text comes here too, because the mapping refuses a zero length. Its key is an empty
  // blob, which sorts before the others.
  if (bytes <= 0) {
    // An unknown locale: the text's own code units, in order.
    return sqlite3_result_blob(context, wide.data(), length * 2, SQLITE_TRANSIENT);
  }
  std::vector<unsigned char> key(static_cast<size_t>(bytes));
  bytes = LCMapStringEx(L"zh-CN", LCMAP_SORTKEY, wide.data(), length,
                        reinterpret_cast<LPWSTR>(key.data()), bytes, nullptr, nullptr, 0);
  sqlite3_result_blob(context, key.data(), bytes, SQLITE_TRANSIENT);
}

}  // namespace

void RegisterChineseSortKey(sqlite3* db) {
  sqlite3_create_function_v2(db, "zh_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, zhKey,
                             nullptr, nullptr, nullptr);
}

}  // namespace hamlo::db
