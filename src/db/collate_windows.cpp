#include <windows.h>

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "db/collate.h"
#include "util/windows.h"

namespace hamlo::db {
namespace {

std::wstring wide(const void* text, int len) {
  return windows::Widen(std::string_view(static_cast<const char*>(text), static_cast<size_t>(len)));
}

// Windows' own zh-CN order (by pinyin), the same the system's lists use.
int compare(void*, int aLen, const void* a, int bLen, const void* b) {
  const std::wstring x = wide(a, aLen), y = wide(b, bLen);
  const int r = CompareStringEx(L"zh-CN", 0, x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), nullptr, nullptr, 0);
  if (r == CSTR_LESS_THAN) return -1;
  if (r == CSTR_GREATER_THAN) return 1;
  if (r == CSTR_EQUAL) return 0;
  return x < y ? -1 : x > y ? 1 : 0;  // an unknown locale: code unit order
}

}  // namespace

void RegisterChineseCollation(sqlite3* db) {
  sqlite3_create_collation_v2(db, "zh", SQLITE_UTF8, nullptr, compare, nullptr);
}

}  // namespace hamlo::db
