#include "capture/platform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

namespace hamlo::platform {
namespace {

constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kURIList = "text/uri-list";
constexpr auto kOwnerTimeout = std::chrono::seconds(1);

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Xlib's default error handler ends the process; a window that vanished between two requests
// must only give an empty answer.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

DisplayPtr openDisplay() {
  static const bool installed = [] {
    XSetErrorHandler(ignoreErrors);
    return true;
  }();
  (void)installed;
  return DisplayPtr(XOpenDisplay(nullptr));
}

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // for format 32, the items as longs (Xlib's layout)
  unsigned long items = 0;
};

std::optional<Property> readProperty(Display* d, Window w, Atom property, bool remove) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 24, remove ? True : False, AnyPropertyType, &type,
                         &format, &items, &after, &data) != Success) {
    return std::nullopt;
  }
  Property p{type, format, {}, items};
  if (data) {
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    p.bytes.assign(reinterpret_cast<char*>(data), items * unit);
    XFree(data);
  }
  if (type == None) return std::nullopt;
  return p;
}

// Asks the CLIPBOARD's owner for one target and waits for the answer.
std::optional<Property> convert(Display* d, Window w, Atom target) {
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom into = XInternAtom(d, "HAMLO_CLIPBOARD", False);
  XConvertSelection(d, clipboard, target, into, w, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + kOwnerTimeout;
  for (;;) {
    XEvent ev;
    while (XPending(d)) {
      XNextEvent(d, &ev);
      if (ev.type == SelectionNotify && ev.xselection.selection == clipboard) {
        if (ev.xselection.property == None) return std::nullopt;
        auto p = readProperty(d, w, into, true);
        // Large answers come in increments; a file list never needs them.
        if (p && p->type == XInternAtom(d, "INCR", False)) return std::nullopt;
        return p;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> pathsOf(const std::vector<std::string_view>& uris) {
  std::vector<std::string> paths;
  for (auto uri : uris) {
    if (auto path = FileURIPath(uri)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::vector<std::string_view> lines(std::string_view data) {
  std::vector<std::string_view> out;
  while (!data.empty()) {
    const size_t end = data.find('\n');
    std::string_view line = data.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Some owners end the text with a NUL.
    while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> FileURIPath(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), uri.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return std::nullopt;
  }
  uri.remove_prefix(scheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  uri.remove_prefix(slash);
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() + 0 && hexValue(uri[i + 1]) >= 0 &&
        hexValue(uri[i + 2]) >= 0) {
      path += static_cast<char>(hexValue(uri[i + 1]) * 16 + hexValue(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  // A decoded NUL would cut the path short wherever it is used.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> ParseCopiedFiles(std::string_view data) {
  auto all = lines(data);
  if (all.empty()) return {};
  all.erase(all.begin());  // "copy" or "cut"
  return pathsOf(all);
}

std::vector<std::string> ParseURIList(std::string_view data) {
  auto all = lines(data);
  std::erase_if(all, [](std::string_view l) { return l.starts_with('#'); });
  return pathsOf(all);
}

bool IsWeChatWindowClass(std::string_view instanceName, std::string_view className) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const std::string& name : {lower(instanceName), lower(className)}) {
    for (std::string_view known : {"wechat", "wechat.exe", "weixin", "weixin.exe"}) {
      if (name == known) return true;
    }
  }
  return false;
}

std::string_view CutUTF16(std::string_view text, size_t units) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t cost = length == 4 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    i = std::min(text.size(), i + length);
  }
  return text.substr(0, i);
}

std::vector<std::string> ClipboardFiles() {
  DisplayPtr d = openDisplay();
  if (!d) return {};
  Display* dpy = d.get();
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom copiedFiles = XInternAtom(dpy, kCopiedFiles, False);
  const Atom uriList = XInternAtom(dpy, kURIList, False);

  std::vector<std::string> files;
  if (auto targets = convert(dpy, w, XInternAtom(dpy, "TARGETS", False));
      targets && targets->format == 32) {
    const auto* atoms = reinterpret_cast<const long*>(targets->bytes.data());
    const std::vector<Atom> offered(atoms, atoms + targets->items);
    auto offers = [&](Atom a) { return std::ranges::find(offered, a) != offered.end(); };
    if (offers(copiedFiles)) {
      if (auto p = convert(dpy, w, copiedFiles)) files = ParseCopiedFiles(p->bytes);
    } else if (offers(uriList)) {
      if (auto p = convert(dpy, w, uriList)) files = ParseURIList(p->bytes);
    }
  }
  XDestroyWindow(dpy, w);
  return files;
}

ForegroundInfo GetForeground() {
  ForegroundInfo info;
  DisplayPtr d = openDisplay();
  if (!d) return info;
  Display* dpy = d.get();
  auto active = readProperty(dpy, DefaultRootWindow(dpy),
                             XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), false);
  if (!active || active->format != 32 || active->items == 0) return info;
  const auto window = static_cast<Window>(*reinterpret_cast<const long*>(active->bytes.data()));
  if (window == None) return info;

  std::string title;
  if (auto name = readProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), false);
      name && name->format == 8) {
    title = name->bytes;
  } else if (auto old = readProperty(dpy, window, XA_WM_NAME, false); old && old->format == 8) {
    title = old->bytes;
  }
  info.Title = std::string(CutUTF16(title, 511));

  XClassHint hint{};
  if (XGetClassHint(dpy, window, &hint)) {
    info.IsWeChat = IsWeChatWindowClass(hint.res_name ? hint.res_name : "",
                                        hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return info;
}

}  // namespace hamlo::platform
