#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <glib-unix.h>

#include "capture/platform/x11.h"
#include "shell/assets.h"
#include "util/strings.h"

namespace hamlo::shell {

bool CanOpenDesktop() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // Windows are placed by position, which Wayland does not allow.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_set_prgname("hamlo");
  return gtk_init_check(nullptr, nullptr);
}

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kPageURL = "app://hamlo/index.html";

std::string jsonArg(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct GtkShell::Impl {
  GtkOptions opts;
  const Bindings* bindings = nullptr;
  std::thread::id mainThread;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int instanceFD = -1;
  bool quitting = false;
  bool closing = false;  // the before-close hook is running

  // Window-mode state, main thread only.
  bool bar = true;
  std::pair<int, int> barSize{48, 48};
  std::pair<int, int> lastPos{0, 0};
  bool haveLastPos = false;
  bool replaceAfterBar = false;
  std::pair<int, int> expandTarget{0, 0};
  std::pair<int, int> pendingMin{0, 0};
  // A resize takes effect with the configure event that follows it. Until then the window's
  // size is the one asked for: a close or collapse in between saves that, not the old one.
  bool resizing = false;
  std::pair<int, int> resizeTo{0, 0};
  std::pair<int, int> resizeFrom{0, 0};

  void resize(int w, int h) {
    gtk_window_get_size(GTK_WINDOW(window), &resizeFrom.first, &resizeFrom.second);
    resizeTo = {w, h};
    resizing = resizeTo != resizeFrom;
    gtk_window_resize(GTK_WINDOW(window), w, h);
  }

  // Drop in progress: paths arrive at the first motion, the point at the drop. They belong to
  // one drag: a drag of files that left without a drop must not lend them to a later drop.
  std::vector<std::string> dragPaths;
  GdkDragContext* dragContext = nullptr;
  // Where files whose names are not UTF-8 are linked for the page; made on first need.
  std::filesystem::path dropLinks;
  int dropLinkCount = 0;

  // Runs fn on the GTK main thread and waits for it; directly when already there.
  template <typename F>
  auto onMain(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (std::this_thread::get_id() == mainThread) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    later([task] { (*task)(); });
    return future.get();
  }

  // Queues fn on the main thread without waiting.
  static void later(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void runScript(const std::string& script) {
    if (view)
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }

  void pinBar(int w, int h) {
    GdkGeometry g{};
    g.min_width = g.max_width = w;
    g.min_height = g.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  void setMin(int w, int h) {
    GdkGeometry g{};
    g.min_width = w;
    g.min_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  // ---- single instance ----

  // An abstract socket named after the user and the storage's home: the first start listens,
  // a second one connects, asks it to come forward and stops.
  bool claimInstance() {
    // FNV-1a of the key: stable across builds, so the desktop suite can name it too.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : opts.instanceKey) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    std::string name = "hamlo-" + std::to_string(getuid()) + "-" + hex;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 2));
    const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    instanceFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (instanceFD < 0) return true;
    if (::bind(instanceFD, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::listen(instanceFD, 4) == 0) {
      g_unix_fd_add(instanceFD, G_IO_IN, onInstanceRequest, this);
      return true;
    }
    ::close(instanceFD);
    instanceFD = -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      const char msg[] = "raise\n";
      (void)!::write(fd, msg, sizeof msg - 1);
      ::close(fd);
      return false;
    }
    if (fd >= 0) ::close(fd);
    return true;
  }

  static gboolean onInstanceRequest(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    // An abstract socket has no file permissions: only this user's programs are heard, and
    // none of them may hold the main thread for long.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
        peer.uid != ::getuid()) {
      ::close(client);
      return G_SOURCE_CONTINUE;
    }
    const timeval patience{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string line;
    char c;
    while (line.size() < (1 << 20) && ::read(client, &c, 1) == 1 && c != '\n') line += c;
    if (line == "raise") {
      gtk_window_present(GTK_WINDOW(self->window));
      ::close(client);
    } else if (self->opts.testControl && line.starts_with("js ")) {
      self->testEval(client, line.substr(3));
    } else {
      ::close(client);
    }
    return G_SOURCE_CONTINUE;
  }

  // The desktop suite's hook: evaluates an async function body in the page and writes its
  // JSON result (or "error: <text>") back.
  void testEval(int client, const std::string& body) {
    struct Pending {
      int fd;
    };
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &err);
          std::string out;
          if (!value) {
            out = std::string("error: ") + (err ? err->message : "?");
            g_clear_error(&err);
          } else {
            char* json = jsc_value_to_json(value, 0);
            out = json ? json : "null";
            g_free(json);
            g_object_unref(value);
          }
          out += "\n";
          (void)!::write(p->fd, out.data(), out.size());
          ::close(p->fd);
          delete p;
        },
        new Pending{client});
  }

  // ---- the page ----

  static void serveAsset(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const Asset* asset = FindAsset(path);
    if (!asset) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string mime(MimeType(path));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Only our own pages are shown: a file dropped beside the page's handlers, a link or a
  // script never navigates the window away.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, "app://")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    char* text = jsc_value_to_json(message, 0);
    Json msg = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "bad message");
      return TRUE;
    }
    if (self->quitting) {
      // The shut-down hook may be running: the page can no longer call.
      webkit_script_message_reply_return_error_message(reply, "窖窖正在退出");
      return TRUE;
    }
    const std::string op = msg["op"];
    Json args = msg.contains("args") && msg["args"].is_array() ? msg["args"] : Json::array();
    JSCContext* ctx = jsc_value_get_context(message);

    if (op == "@platform") {
      CallResult platform;
      platform.value = "linux";
      self->answer(reply, ctx, platform);
      return TRUE;
    }
    if (op == "@quit") {
      self->answer(reply, ctx, CallResult{});
      self->requestClose();
      return TRUE;
    }
    if (op == "@drag") {
      int button = !args.empty() && args[0].is_number() ? args[0].get<int>() : 1;
      int x = args.size() > 1 && args[1].is_number() ? args[1].get<int>() : 0;
      int y = args.size() > 2 && args[2].is_number() ? args[2].get<int>() : 0;
      gtk_window_begin_move_drag(GTK_WINDOW(self->window), button, x, y,
                                 gtk_get_current_event_time());
      self->answer(reply, ctx, CallResult{});
      return TRUE;
    }

    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    std::thread([self, op, args = std::move(args), reply, ctx] {
      CallResult result = self->bindings->call(op, args);
      later([self, result = std::move(result), reply, ctx] {
        self->answer(reply, ctx, result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    }).detach();
    return TRUE;
  }

  void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const CallResult& result) {
    if (result.code != CallResult::Code::kOk) {
      webkit_script_message_reply_return_error_message(reply, result.error.c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(ctx, jsonArg(result.value).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // The hook runs on a thread of its own: it may wait for a window-mode change whose shell
  // calls wait for this (main) thread.
  void requestClose() {
    if (closing || quitting) return;
    closing = true;
    std::thread([this] {
      const bool keepOpen = bindings->beforeClose && bindings->beforeClose(*owner);
      later([this, keepOpen] {
        closing = false;
        if (!keepOpen) quitNow();
      });
    }).detach();
  }

  // Runs fn on another thread while this (main) thread keeps answering the shell calls fn may
  // make or wait for.
  void whileServing(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      fn();
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    worker.join();
  }

  void quitNow() {
    if (quitting) return;
    quitting = true;
    gtk_main_quit();
  }

  // ---- drops ----

  // Holds a reference, so that a later drag cannot have the same address.
  void forgetDrag() {
    dragPaths.clear();
    if (dragContext) g_object_unref(dragContext);
    dragContext = nullptr;
  }

  // The page speaks JSON, which cannot carry a file name that is not UTF-8: such a file reaches
  // the page as a symbolic link named as a browser upload would be, each in a folder of its own
  // so that two such names cannot meet. Where no link can be made the path goes as it is, and
  // the capture skips it as unreadable.
  std::string pageSafePath(const char* path) {
    if (g_utf8_validate(path, -1, nullptr)) return path;
    namespace fs = std::filesystem;
    if (dropLinks.empty()) {
      gchar* made = g_dir_make_tmp("hamlo-drops-XXXXXX", nullptr);
      if (!made) return path;
      dropLinks = made;
      g_free(made);
    }
    const fs::path folder = dropLinks / std::to_string(++dropLinkCount);
    const fs::path link = folder / FileNameForPage(path);
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (!ec) fs::create_symlink(path, link, ec);
    return ec ? std::string(path) : link.string();
  }

  void removeDropLinks() {
    std::error_code ec;
    if (!dropLinks.empty()) std::filesystem::remove_all(dropLinks, ec);  // the links, not files
  }

  static void onDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                         guint, guint, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    self->forgetDrag();
    self->dragContext = GDK_DRAG_CONTEXT(g_object_ref(context));
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        self->dragPaths.push_back(self->pageSafePath(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }

  static gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                             gpointer user) {
    auto* self = static_cast<Impl*>(user);
    if (context == self->dragContext && !self->dragPaths.empty()) {
      const Json paths = self->dragPaths;
      self->runScript("window.__hamloDrop && window.__hamloDrop(" + std::to_string(x) + "," +
                      std::to_string(y) + "," + jsonArg(paths) + ")");
    }
    self->forgetDrag();
    return FALSE;  // WebKit finishes the drag; the page ignores DOM drops of files
  }

  // ---- window modes ----

  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const std::pair<int, int> size{ev->width, ev->height};
    // The answer to a resize: the size asked for, or what the window manager allowed instead.
    if (self->resizing && (size == self->resizeTo || size != self->resizeFrom)) {
      self->resizing = false;
    }
    if (self->bar && ev->width == self->barSize.first && ev->height == self->barSize.second &&
        self->replaceAfterBar && self->haveLastPos) {
      // A window manager may have shifted the window while it shrank.
      self->replaceAfterBar = false;
      gtk_window_move(GTK_WINDOW(self->window), self->lastPos.first, self->lastPos.second);
    }
    if (!self->bar && self->pendingMin.first > 0 && ev->width == self->expandTarget.first &&
        ev->height == self->expandTarget.second) {
      self->setMin(self->pendingMin.first, self->pendingMin.second);
      self->pendingMin = {0, 0};
    }
    return FALSE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    self->requestClose();
    return TRUE;
  }

  GtkShell* owner = nullptr;
};

GtkShell::GtkShell(GtkOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  impl_->owner = this;
}

GtkShell::~GtkShell() {
  if (impl_->instanceFD >= 0) ::close(impl_->instanceFD);
}

Status GtkShell::Run(const Bindings& bindings) {
  Impl& s = *impl_;
  s.bindings = &bindings;
  s.mainThread = std::this_thread::get_id();
  if (!CanOpenDesktop()) return Fail(Error("无法打开桌面窗口（没有可用的显示）"));
  if (!s.claimInstance()) return Fail(ErrHandedOver);

  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kScheme, Impl::serveAsset, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::hamlo",
                   G_CALLBACK(Impl::onMessage), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "hamlo", nullptr);
  s.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(Impl::decidePolicy), &s);
  g_signal_connect(s.view, "drag-data-received", G_CALLBACK(Impl::onDragData), &s);
  g_signal_connect(s.view, "drag-drop", G_CALLBACK(Impl::onDragDrop), &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), s.opts.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(s.window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(s.window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(s.window), s.opts.width, s.opts.height);
  s.pinBar(s.opts.width, s.opts.height);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "configure-event", G_CALLBACK(Impl::onConfigure), &s);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(Impl::onDelete), &s);
  gtk_widget_realize(s.window);

  if (bindings.startup) {
    if (auto started = bindings.startup(*this); !started) return started;
  }
  webkit_web_view_load_uri(s.view, kPageURL);
  gtk_widget_show_all(s.window);
  if (!s.quitting) gtk_main();
  s.quitting = true;
  if (bindings.shutdown) s.whileServing([&] { bindings.shutdown(*this); });
  s.removeDropLinks();
  return {};
}

void GtkShell::Quit() {
  Impl* s = impl_.get();
  Impl::later([s] {
    if (!s->quitting && s->window) s->quitNow();
  });
}

std::pair<int, int> GtkShell::WindowPosition() {
  return impl_->onMain([s = impl_.get()] {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(s->window), &x, &y);
    return std::pair{x, y};
  });
}

void GtkShell::SetWindowPosition(int x, int y) {
  impl_->onMain([s = impl_.get(), x, y] {
    s->lastPos = {x, y};
    s->haveLastPos = true;
    gtk_window_move(GTK_WINDOW(s->window), x, y);
  });
}

std::pair<int, int> GtkShell::WindowSize() {
  return impl_->onMain([s = impl_.get()] {
    if (s->resizing) return s->resizeTo;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(s->window), &w, &h);
    return std::pair{w, h};
  });
}

void GtkShell::SetWindowSize(int width, int height) {
  impl_->onMain([s = impl_.get(), width, height] {
    if (s->bar) {
      s->barSize = {width, height};
      s->pinBar(width, height);
    } else {
      s->expandTarget = {width, height};
    }
    s->resize(width, height);
  });
}

void GtkShell::SetMinSize(int width, int height) {
  // The bar's limits come with its exact size; the expanded window's minimum waits until the
  // window has grown (a minimum set while it is still 48 × 48 sticks as its size request).
  impl_->onMain([s = impl_.get(), width, height] {
    if (!s->bar) s->pendingMin = {width, height};
  });
}

void GtkShell::SetMaxSize(int, int) {}

void GtkShell::SetAlwaysOnTop(bool onTop) {
  impl_->onMain(
      [s = impl_.get(), onTop] { gtk_window_set_keep_above(GTK_WINDOW(s->window), onTop); });
}

void GtkShell::Unmaximise() {
  impl_->onMain([s = impl_.get()] { gtk_window_unmaximize(GTK_WINDOW(s->window)); });
}

Result<std::vector<Screen>> GtkShell::Screens() {
  return impl_->onMain([]() -> Result<std::vector<Screen>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Fail(Error("没有显示器"));
    std::vector<Screen> screens;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      screens.push_back(Screen{.Width = r.width,
                               .Height = r.height,
                               .LogicalWidth = r.width,
                               .LogicalHeight = r.height,
                               .IsPrimary = gdk_monitor_is_primary(m) != FALSE});
    }
    return screens;
  });
}

void GtkShell::SetResizable(bool resizable) {
  impl_->onMain([s = impl_.get(), resizable] {
    if (resizable == !s->bar) return;
    s->bar = !resizable;
    if (resizable) {
      gtk_window_set_geometry_hints(GTK_WINDOW(s->window), nullptr, nullptr, GdkWindowHints(0));
      gtk_window_set_decorated(GTK_WINDOW(s->window), TRUE);
    } else {
      gtk_window_set_decorated(GTK_WINDOW(s->window), FALSE);
      s->pendingMin = {0, 0};
    }
  });
}

bool GtkShell::SetExactSize(int width, int height) {
  impl_->onMain([s = impl_.get(), width, height] {
    s->barSize = {width, height};
    s->pinBar(width, height);
    s->replaceAfterBar = true;
    s->resize(width, height);
  });
  return true;
}

Result<std::string> GtkShell::QuestionDialog(const std::string& title, const std::string& message,
                                             const std::string& defaultButton,
                                             const std::string& cancelButton) {
  return impl_->onMain(
      [s = impl_.get(), &title, &message, &defaultButton, &cancelButton]() -> Result<std::string> {
        GtkWidget* d =
            gtk_message_dialog_new(GTK_WINDOW(s->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                   GTK_BUTTONS_NONE, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(d), defaultButton.c_str(), 1);
        gtk_dialog_add_button(GTK_DIALOG(d), cancelButton.c_str(), 2);
        gtk_dialog_set_default_response(GTK_DIALOG(d), 1);
        gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
        const int response = gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        if (response == 1) return defaultButton;
        if (response == 2) return cancelButton;
        return std::string();
      });
}

Status GtkShell::InfoDialog(const std::string& title, const std::string& message,
                            const std::string& button) {
  return impl_->onMain([s = impl_.get(), &title, &message, &button]() -> Status {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(s->window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(d), button.c_str(), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return {};
  });
}

Result<std::vector<std::string>> GtkShell::OpenFilesDialog(const std::string& title) {
  return impl_->onMain([s = impl_.get(), &title]() -> Result<std::vector<std::string>> {
    GtkWidget* d = gtk_file_chooser_dialog_new(
        title.c_str(), GTK_WINDOW(s->window), GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
        GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    std::vector<std::string> files;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      for (GSList* f = chosen; f; f = f->next) {
        files.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(chosen);
    }
    gtk_widget_destroy(d);
    return files;
  });
}

std::vector<std::string> GtkShell::ClipboardFiles() { return platform::ClipboardFiles(); }

Result<std::string> GtkShell::ClipboardText() {
  return impl_->onMain([]() -> Result<std::string> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  });
}

platform::ForegroundProbe GtkShell::Foreground() { return platform::GetForeground; }

void GtkShell::Emit(const std::string& name, const Json& payload) {
  std::string script = "window.__hamloEmit && window.__hamloEmit(" + jsonArg(Json(name)) + "," +
                       jsonArg(payload) + ")";
  Impl* s = impl_.get();
  Impl::later([s, script = std::move(script)] {
    if (!s->quitting) s->runScript(script);
  });
}

}  // namespace hamlo::shell

// The module's entry point, looked up by OpenDesktop.
extern "C" [[gnu::visibility("default")]] hamlo::shell::Shell* hamlo_open_desktop(
    const hamlo::shell::GtkOptions* options) {
  if (!hamlo::shell::CanOpenDesktop()) return nullptr;
  return new hamlo::shell::GtkShell(*options);
}
