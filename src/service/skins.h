// service/skins.h
//
// The skins the page can wear. Their looks live in the page; the backend only knows which
// exist and remembers the choice in the setting "skin_id" (absent or empty means "classic").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hamlo::service {

struct SkinInfo {
  std::string id;
  bool dark = false;
};
void to_json(nlohmann::ordered_json& j, const SkinInfo& skin);

// The four skins in the gallery's order.
const std::vector<SkinInfo>& ListSkins();

// Exact comparison: "Ink" is not "ink".
bool skinKnown(std::string_view id);

}  // namespace hamlo::service
