// types/json_text.h
//
// Records written straight into JSON text, the same text their Json form prints to: a search
// answers with a hundred items, and building each one's tree of members only to print it and
// free it took a quarter of the search's time. Invalid UTF-8 in a stored text becomes U+FFFD
// (one for each maximal subpart), as the shells print it.
//
// Thread-safety: no state; any number of threads may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/types.h"

namespace hamlo::types {

void AppendJSON(std::string& out, std::string_view text);  // a JSON string, quoted
void AppendJSON(std::string& out, int64_t number);
void AppendJSON(std::string& out, double number);  // null when not finite, as Json prints it
void AppendJSON(std::string& out, const std::optional<std::vector<std::string>>& texts);
void AppendJSON(std::string& out, const Item& item);

// A record with a field list (types.h) as an object of its members, in field order.
template <typename Record>
void AppendJSONRecord(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  ForEachField<Record>([&](const auto& field) {
    if (!first) out += ',';
    first = false;
    AppendJSON(out, field.Name);
    out += ':';
    AppendJSON(out, record.*field.Member);
  });
  out += '}';
}

}  // namespace hamlo::types
