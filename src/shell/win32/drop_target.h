// shell/win32/drop_target.h
//
// The bar as an OLE drop target: files (CF_HDROP) and text (CF_UNICODETEXT) dragged from any
// program. Files win over text, as they do for a paste: a file manager offers both.
//
// Thread-safety: registered on, and called on, the thread that owns the window (which must have
// called OleInitialize).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace hamlo::shell::win32 {

struct DropHandlers {
  std::function<void(bool over)> dragOver;  // something we take is over the window, or left
  std::function<void(std::vector<std::string> paths)> files;
  std::function<void(std::string text)> text;
};

// Registers the window as a drop target; the registration ends with RevokeDragDrop(window) or
// the window's destruction. False when OLE refused it.
bool RegisterDropTarget(HWND window, DropHandlers handlers);

// The paths of a CF_HDROP block, in order, as UTF-8.
std::vector<std::string> DroppedPaths(HDROP drop);

}  // namespace hamlo::shell::win32
