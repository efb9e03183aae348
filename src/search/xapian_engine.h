// search/xapian_engine.h
//
// The Engine on Xapian. Exposed for the tests and benchmarks, which look at the database's terms
// and at the query a text turns into; the rest of the program holds an Engine.
#pragma once

#include <string>
#include <string_view>

#include "search/engine.h"

namespace hamlo::search {

// The engine's directory inside the index folder.
inline constexpr std::string_view kEngineDirName = "xapian";

// What the wildcards, regular expressions and fuzzy words of one query may cost together: the
// most terms their expansions hand to the match, the most postings those terms may hold (the
// match merges them all), and the most index terms their scans read. Each pattern gets an even
// share of what the ones before it left; past its share it keeps the best terms found that fit
// (the nearest, then the most frequent) instead of failing.
inline constexpr size_t kMaxExpansions = 4096;
inline constexpr size_t kExpansionPostings = 1'000'000;
inline constexpr size_t kExpansionReads = 1'000'000;

// The value slot holding each document's message time as written, for the wildcards that reach
// every message ("2025*"): one value range finds every time that begins with the literal.
inline constexpr unsigned kMsgTextSlot = 2;
// Database metadata that is "1" when every document with a message time has it in kMsgTextSlot:
// an index is created so, and a rebuild adds the value to the documents it keeps. Documents
// written before the slot existed lack it; their times are then found by scanning terms.
inline constexpr std::string_view kMsgTextComplete = "msg_time_text";

// Term prefixes of the index fields; the composite field _all has none. Every prefix starts with
// a control character so that no analysed or keyword term can be mistaken for a prefixed one.
std::string FieldPrefix(std::string_view field);

}  // namespace hamlo::search
