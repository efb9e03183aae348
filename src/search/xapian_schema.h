// search/xapian_schema.h
//
// How the Xapian engine lays an item out in the index, shared by its pieces (the writer and
// reader, the query builder, the rebuild) and by nothing else: the fields with their term
// prefixes and analysers, the value slots, the id term, the data a hit reads back, the making
// of a document from a Doc, and how Xapian's errors become the page's.
//
// Thread-safety: everything here keeps its state in locals; any number of threads may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <xapian.h>

#include "chinese/chinese_tokenizer.h"
#include "search/engine.h"
#include "util/error.h"

namespace hamlo::search {

enum class Analyzer { kChinese, kKeyword, kNumber };

struct FieldSpec {
  std::string_view name;
  std::string_view prefix;
  Analyzer analyzer;
};

inline constexpr FieldSpec kFields[] = {
    {"sender", "\x01S", Analyzer::kChinese},
    {"title", "\x01T", Analyzer::kChinese},
    {"content",
     "\x01"
     "C",
     Analyzer::kChinese},
    {"note", "\x01N", Analyzer::kChinese},
    {"attachments",
     "\x01"
     "A",
     Analyzer::kChinese},
    {"attachment_text", "\x01X", Analyzer::kChinese},
    {"kind", "\x01K", Analyzer::kKeyword},
    {"msg_time", "\x01M", Analyzer::kKeyword},
    {"node_path", "\x01P", Analyzer::kKeyword},
    {"tags", "\x01G", Analyzer::kChinese},
    {"item_id", "", Analyzer::kNumber},
    {"_all", "", Analyzer::kChinese},
};

inline constexpr std::string_view kIdPrefix = "\x01Q";
inline constexpr Xapian::valueno kItemIDSlot = 0;
inline constexpr Xapian::valueno kMsgTimeSlot = 1;
// Xapian refuses terms over 245 bytes; longer words (a URL, a base64 run) are left unindexed.
inline constexpr size_t kMaxTermBytes = 240;

// The field a clause or a document value names; an empty name is the composite field _all.
// Null for a name that is no field.
const FieldSpec* findField(std::string_view name);

bool isASCII(std::string_view s);

std::string idTerm(int64_t itemID);
// The item id an id term names (see idTerm).
std::optional<int64_t> itemIDOfTerm(std::string_view term);
// The document's item again, as its kItemIDSlot value: read in document order, the cheapest way
// to every document's item.
std::string itemIDValue(int64_t itemID);
int64_t itemIDOfValue(const std::string& value);

// The seconds since the epoch of an RFC 3339 time; nothing when it does not parse.
std::optional<double> secondsOf(std::string_view rfc3339);

// The item id a document's data holds (see indexDocument); 0 for data that holds none.
int64_t storedItemID(std::string_view data);

// The document that indexes `doc`: every field's terms, prefixed and in the composite field,
// the id term, the value slots and the stored data.
Xapian::Document indexDocument(const Doc& doc, const ChineseTokenizer& tokenizer);

// Gives a document written before kMsgTextSlot existed its message time as a value, read back
// from its msg_time term.
void addMsgText(Xapian::Document& d);

// The exception being handled as an Error. Xapian's exceptions do not derive from
// std::exception. Call only inside a catch block.
Error currentError();

// An index error as the page shows it: what failed, in words, then the engine's own account,
// which names a full disk or a read-only folder in the system's words (see UserErrorText).
Error indexError(std::string_view failed, const Error& cause);

}  // namespace hamlo::search
