/*
 * Shortens a view of the title, trying each ending once in a fixed order, and copies only the
 * trimmed rest.
 */
#include "capture/platform/foreground.h"

#include "util/strings.h"

namespace hamlo::platform {

std::string CleanTitle(std::string_view title) {
  for (std::string_view ending : {std::string_view(" - 微信"), std::string_view(" - WeChat")}) {
    if (title.size() >= ending.size() && title.ends_with(ending)) {
      title.remove_suffix(ending.size());
    }
  }
  return std::string(TrimSpace(title));
}

}  // namespace hamlo::platform
