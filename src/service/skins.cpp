/*
 * Serves a fixed skin list, built on first use, and checks a chosen id against it before the id is
 * stored as a setting.
 */
#include "service/skins.h"

#include <algorithm>

#include "service/service.h"

namespace hamlo::service {

void to_json(nlohmann::ordered_json& j, const SkinInfo& skin) {
  j = nlohmann::ordered_json{{"id", skin.id}, {"dark", skin.dark}};
}

const std::vector<SkinInfo>& ListSkins() {
  static const std::vector<SkinInfo> registry = {
      {"classic", false}, {"mint", false}, {"sakura", false}, {"ink", true}};
  return registry;
}

bool skinKnown(std::string_view id) {
  const auto& skins = ListSkins();
  return std::any_of(skins.begin(), skins.end(), [&](const SkinInfo& s) { return s.id == id; });
}

Status Service::ApplySkin(std::string_view id) {
  // An empty id is refused too, so a refused call leaves the earlier choice stored.
  if (!skinKnown(id)) return Fail(Error("皮肤不存在"));
  return db_->SetSetting("skin_id", id);
}

}  // namespace hamlo::service
