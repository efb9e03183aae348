// The desktop window on a platform that has none yet: the program runs in browser mode.
#include "shell/gtk/desktop.h"

namespace hamlo::shell {

const Error ErrHandedOver = Error::Sentinel("已有一个窖窖在运行");
const Error ErrNoDisplay = Error::Sentinel("没有可用的显示");

Result<std::unique_ptr<Shell>> OpenDesktop(const std::filesystem::path&, const GtkOptions&) {
  return Fail(Error("这个版本还没有桌面窗口"));
}

}  // namespace hamlo::shell
