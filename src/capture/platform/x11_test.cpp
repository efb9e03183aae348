#include "capture/platform/x11.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "capture/platform/windows.h"

// Last: Xlib defines None and Bool as macros, which GoogleTest's headers also use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace hamlo::platform {
namespace {

using Paths = std::vector<std::string>;

TEST(ClipboardFileList, ParsesBothFormats) {
  EXPECT_EQ(ParseCopiedFiles("copy\nfile:///home/u/a.docx\nfile:///home/u/%E8%B5%84%E6%96%99%201"),
            (Paths{"/home/u/a.docx", "/home/u/资料 1"}));
  EXPECT_EQ(ParseCopiedFiles("cut\r\nfile:///x\r\n"), (Paths{"/x"}));
  EXPECT_EQ(ParseCopiedFiles("copy"), Paths{});
  EXPECT_EQ(ParseCopiedFiles(""), Paths{});
  EXPECT_EQ(ParseURIList("# from dolphin\r\nfile:///a%2Fb\r\nhttp://x/y\r\nfile:///c\r\n"),
            (Paths{"/a/b", "/c"}));
  EXPECT_EQ(ParseURIList(std::string("file:///z\n\0", 10)), (Paths{"/z"}));
}

TEST(ClipboardFileList, OnlyLocalFileURIs) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> want;
  } cases[] = {
      {"file:///tmp/a", "/tmp/a"},
      {"FILE:///tmp/a", "/tmp/a"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"file://otherhost/tmp/a", std::nullopt},
      {"file:/tmp/a", std::nullopt},
      {"smb://h/s", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///100%", "/100%"},
      {"file:///a%zz", "/a%zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileURIPath(c.uri), c.want) << c.uri;
}

TEST(Foreground, WeChatClassesAndTitleCut) {
  EXPECT_TRUE(IsWeChatWindowClass("wechat", "wechat"));
  EXPECT_TRUE(IsWeChatWindowClass("WeChat.exe", "WeChat.exe"));
  EXPECT_TRUE(IsWeChatWindowClass("x", "Weixin"));
  EXPECT_FALSE(IsWeChatWindowClass("wechat-helper", "Firefox"));
  EXPECT_FALSE(IsWeChatWindowClass("", ""));

  EXPECT_EQ(CutUTF16("abc", 2), "ab");
  EXPECT_EQ(CutUTF16("群群群", 2), "群群");
  EXPECT_EQ(CutUTF16("a😀b", 2), "a");  // the pair is never split
  EXPECT_EQ(CutUTF16("a😀b", 3), "a😀");
}

TEST(WindowsProbes, SharedArithmetic) {
  EXPECT_TRUE(IsWeChatClass("WeChatMainWndForPC"));
  EXPECT_FALSE(IsWeChatClass("wechatmainwndforpc"));
  EXPECT_FALSE(IsWeChatClass("WeChatMainWndForPC "));
  const char16_t units[] = {u'群', 0xD83D, 0xDE00, u'a', 0xDC00, 0, u'b'};
  EXPECT_EQ(UTF16ToUTF8(units, 7), "群😀a\uFFFD");
  EXPECT_EQ(UTF16ToUTF8(units, 2), "群\uFFFD");
}

// Live probes against the X server in $DISPLAY (the desktop suite runs them under Xvfb).
class LiveX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) dpy = XOpenDisplay(nullptr);
    if (!dpy) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  Display* dpy = nullptr;
};

// A file manager that owns the clipboard and offers `target` with `data`; `ready` once it does,
// until `stop`.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
void serveClipboard(const std::string& target, const std::string& data, std::atomic<bool>& ready,
                    std::atomic<bool>& stop) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  Display* d = XOpenDisplay(nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom offered = XInternAtom(d, target.c_str(), False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XSync(d, False);
  ready = true;
  while (!stop) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent& req = ev.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = req.requestor;
      reply.selection = req.selection;
      reply.target = req.target;
      reply.time = req.time;
      reply.property = req.property;
      if (req.target == targets) {
        Atom list[] = {targets, offered, XA_STRING};
        XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 3);
      } else if (req.target == offered) {
        XChangeProperty(d, req.requestor, req.property, offered, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
      } else {
        reply.property = None;
      }
      XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

TEST_F(LiveX11, ClipboardFilesFromEitherTarget) {
  struct Case {
    std::string target, data;
    Paths want;
  } cases[] = {
      {"x-special/gnome-copied-files",
       "copy\nfile:///tmp/a.txt\nfile:///tmp/b%20c.pdf",
       {"/tmp/a.txt", "/tmp/b c.pdf"}},
      {"text/uri-list", "file:///srv/x\r\nfile:///srv/y\r\n", {"/srv/x", "/srv/y"}},
      {"UTF8_STRING", "file:///not/a/list", {}},
  };
  for (const auto& c : cases) {
    std::atomic<bool> ready{false}, stop{false};
    std::thread owner(serveClipboard, c.target, c.data, std::ref(ready), std::ref(stop));
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ClipboardFiles(), c.want) << c.target;
    stop = true;
    owner.join();
  }
}

TEST_F(LiveX11, ForegroundFromActiveWindow) {
  const Window root = DefaultRootWindow(dpy);
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  struct Case {
    std::string name, cls, title, wantTitle;
    bool wantWeChat;
  } cases[] = {
      {"wechat", "wechat", "项目群 - 微信", "项目群 - 微信", true},
      {"gedit", "Gedit", "notes.txt", "notes.txt", false},
      {"x", "X", std::string(600, 'a'), std::string(511, 'a'), false},
  };
  for (const auto& c : cases) {
    const Window w = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint{const_cast<char*>(c.name.c_str()), const_cast<char*>(c.cls.c_str())};
    XSetClassHint(dpy, w, &hint);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(c.title.data()),
                    static_cast<int>(c.title.size()));
    long id = static_cast<long>(w);
    XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
    XSync(dpy, False);
    const ForegroundInfo info = GetForeground();
    EXPECT_EQ(info.Title, c.wantTitle) << c.name;
    EXPECT_EQ(info.IsWeChat, c.wantWeChat) << c.name;
    XDestroyWindow(dpy, w);
  }
  XDeleteProperty(dpy, root, active);
  XSync(dpy, False);
  EXPECT_EQ(GetForeground().Title, "");
}

}  // namespace
}  // namespace hamlo::platform
