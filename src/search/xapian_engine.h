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

// The most terms a wildcard, regular expression or fuzzy word may expand to.
inline constexpr size_t kMaxExpansions = 4096;

// Term prefixes of the index fields; the composite field _all has none. Every prefix starts with
// a control character so that no analysed or keyword term can be mistaken for a prefixed one.
std::string FieldPrefix(std::string_view field);

}  // namespace hamlo::search
