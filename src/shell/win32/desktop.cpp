// Opening the desktop on Windows. Apart from the window code: windows.h names a user32 function
// OpenDesktop too, and turns this one's name into OpenDesktopA.
#include "shell/desktop.h"

#include "shell/win32/win32_shell.h"

namespace hamlo::shell {

const Error ErrHandedOver = Error::Sentinel("已有一个窖窖在运行");
const Error ErrNoDisplay = Error::Sentinel("没有可用的显示");

Result<std::unique_ptr<Shell>> OpenDesktop(const std::filesystem::path&,
                                           const DesktopOptions& options) {
  auto shell = std::make_unique<win32::Win32Shell>(options);
  if (!shell->Prepare()) return Fail(ErrNoDisplay);
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace hamlo::shell
