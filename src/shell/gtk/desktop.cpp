#include "shell/desktop.h"

#include <dlfcn.h>

#include <cstdlib>

namespace hamlo::shell {

const Error ErrHandedOver = Error::Sentinel("已有一个窖窖在运行");
const Error ErrNoDisplay = Error::Sentinel("没有可用的显示");

Result<std::unique_ptr<Shell>> OpenDesktop(const std::filesystem::path& dir,
                                           const DesktopOptions& options) {
  // Without a display the module is not worth loading: it maps some 180 libraries.
  bool haveDisplay = false;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) haveDisplay = true;
  }
  if (!haveDisplay) return Fail(ErrNoDisplay);
  const std::string path = (dir / kDesktopModule).string();
  // Never closed: the window's code runs until the program exits.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return Fail(Error(fmt::format("无法载入桌面窗口：{}", ::dlerror())));
  auto open = reinterpret_cast<OpenDesktopFn>(::dlsym(module, kOpenDesktopSymbol));
  if (!open) return Fail(Error(fmt::format("无法载入桌面窗口：{}", ::dlerror())));
  std::unique_ptr<Shell> shell(open(&options));
  if (!shell) return Fail(ErrNoDisplay);
  return shell;
}

}  // namespace hamlo::shell
