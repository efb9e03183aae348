/*
 * Turns an OLE drag over a window into calls on DropHandlers. DragEnter decides once whether the
 * data holds files or Unicode text and keeps the answer in accepting_, which DragOver, DragLeave
 * and Drop go by; the last two clear it. Drop tries the file block first and turns to text only
 * when GetData yields none. The target lives by its COM reference count, which RegisterDropTarget
 * hands over to OLE.
 */
#include "shell/win32/drop_target.h"

#include <ole2.h>
#include <shellapi.h>

#include <atomic>

#include "util/windows.h"

namespace hamlo::shell::win32 {

namespace {

// Drop reads medium.hGlobal without looking at the medium's type, which holds only while
// TYMED_HGLOBAL is the one medium asked for.
FORMATETC formatOf(CLIPFORMAT format) {
  return {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

bool offers(IDataObject* data, CLIPFORMAT format) {
  FORMATETC fe = formatOf(format);
  return data && data->QueryGetData(&fe) == S_OK;
}

class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(DropHandlers handlers) : handlers_(std::move(handlers)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    accepting_ = offers(data, CF_HDROP) || offers(data, CF_UNICODETEXT);
    if (accepting_ && handlers_.dragOver) handlers_.dragOver(true);
    // DragOver ignores the key state and the point, so dummies do; the effect still has to be
    // answered on entry.
    return DragOver(0, {}, effect);
  }

  // effect carries the source's allowed effects in and the answer out: copy|move (3) becomes copy
  // (1), move alone (2) becomes none (0).
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    // A copy: the files stay where they are, the store keeps copies of its own.
    *effect = accepting_ && (*effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (accepting_ && handlers_.dragOver) handlers_.dragOver(false);
    accepting_ = false;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    // OLE calls Drop in place of DragLeave, so the drag state is cleared and dragOver(false) sent
    // here too.
    const bool wasAccepting = std::exchange(accepting_, false);
    if (wasAccepting && handlers_.dragOver) handlers_.dragOver(false);
    *effect = DROPEFFECT_NONE;
    if (!wasAccepting || !data) return S_OK;

    STGMEDIUM medium{};
    FORMATETC fe = formatOf(CF_HDROP);
    if (data->GetData(&fe, &medium) == S_OK) {
      // The paths are copied out before the medium is released, since the HDROP goes with it.
      std::vector<std::string> paths = DroppedPaths(static_cast<HDROP>(medium.hGlobal));
      ReleaseStgMedium(&medium);
      if (!paths.empty()) {
        *effect = DROPEFFECT_COPY;
        handlers_.files(std::move(paths));
      }
      // A file block settles the drop even when it gave no path: the effect stays none and text is
      // not tried.
      return S_OK;
    }
    fe = formatOf(CF_UNICODETEXT);
    if (data->GetData(&fe, &medium) == S_OK) {
      std::string text;
      if (const auto* units = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal))) {
        // The block may be larger than its text; the text ends at the first NUL.
        const size_t limit = GlobalSize(medium.hGlobal) / sizeof(wchar_t);
        text = windows::Narrow(std::wstring_view(units, wcsnlen(units, limit)));
        GlobalUnlock(medium.hGlobal);
      }
      ReleaseStgMedium(&medium);
      *effect = DROPEFFECT_COPY;
      handlers_.text(std::move(text));
    }
    return S_OK;
  }

 private:
  // Starts at 1 for the creator, whose share RegisterDropTarget releases.
  std::atomic<ULONG> refs_{1};
  DropHandlers handlers_;
  bool accepting_ = false;
};

}  // namespace

bool RegisterDropTarget(HWND window, DropHandlers handlers) {
  auto* target = new DropTarget(std::move(handlers));
  // If OLE refuses, no other reference is held and the Release below deletes the target.
  const HRESULT hr = RegisterDragDrop(window, target);
  // OLE holds its own reference while registered.
  target->Release();
  return SUCCEEDED(hr);
}

std::vector<std::string> DroppedPaths(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    // The length leaves out the NUL that DragQueryFileW writes: a 5-character path needs room for
    // 6, then is cut back to 5 so no NUL reaches the UTF-8 text.
    std::wstring path(length + 1, L'\0');
    DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    paths.push_back(windows::Narrow(path));
  }
  return paths;
}

}  // namespace hamlo::shell::win32
