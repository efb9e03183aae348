// search/cjk_query.h
//
// The Chinese form of a search: the character terms a text's Han runs ask for. The index holds
// every Han character and every adjacent pair of every indexed text in the composite field, so a
// conjunction of these terms finds a run however the segmenter cut the stored text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hamlo::search {

// The terms of the Chinese query for `text`, in the order first taken, each once: a lone Han
// character stands for itself, a longer run gives its adjacent pairs. Non-Han characters are
// skipped. Nothing when the text holds no Han character.
std::optional<std::vector<std::string>> buildCJKQuery(std::string_view text);

// True when `text` holds at least one Han character.
bool HasHan(std::string_view text);

}  // namespace hamlo::search
