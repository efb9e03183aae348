/*
 * Turns a search hit into JSON whose keys keep their written order.
 */
#include "search/engine.h"

namespace hamlo::search {

void to_json(nlohmann::ordered_json& j, const Hit& hit) {
  j = nlohmann::ordered_json{
      {"itemId", hit.ItemID}, {"score", hit.Score}, {"snippet", hit.Snippet}};
}

}  // namespace hamlo::search
