/*
 * Runs the desktop window on the GTK main thread: a web view showing the embedded page, with its
 * messages, drops and window events tied to the shell. Run builds it all and blocks in gtk_main
 * until quitNow. onMessage answers the window's own operations at once and posts other calls to
 * worker threads, whose results come back through later. Shell methods that touch the window go
 * through onMain or later, so window state needs no lock; in return, the main thread must not wait
 * for a worker without serving its loop.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "capture/platform/x11.h"
#include "shell/assets.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/drops.h"
#include "shell/gtk/single_instance.h"
#include "util/worker_pool.h"

namespace hamlo::shell {

// The backend is set before gtk_init_check because GTK reads it while initializing. With only
// WAYLAND_DISPLAY set this returns false, so the entry point gives null and OpenDesktop reports
// ErrNoDisplay.
bool CanOpenDesktop() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // Windows are placed by position, which Wayland does not allow.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_set_prgname("hamlo");
  return gtk_init_check(nullptr, nullptr);
}

namespace {

// decidePolicy and kPageURL spell this scheme out themselves; the three must agree.
constexpr const char* kScheme = "app";
// serveAsset looks at the path alone: "/index.html" here finds the asset "index.html", whatever
// the host part says.
constexpr const char* kPageURL = "app://hamlo/index.html";
// Page calls running at once; more wait their turn. A call may wait for a dialog or the window.
constexpr size_t kCallWorkers = 8;
// How long after the bar is shown its size is changed by a pixel and back.
constexpr guint kBarNudgeMillis = 80;

}  // namespace

// The window's state and the handlers GTK calls with a pointer to it. Other threads reach it by
// queueing work on the main thread, apart from the few fields fixed before the workers start.
struct GtkShell::Impl {
  DesktopOptions opts;
  // Borrowed from Run's caller, and used by page calls and the close hook until Run returns.
  const Bindings* bindings = nullptr;
  std::thread::id mainThread;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  SingleInstance instance;
  DropReceiver drops;
  // Optional so that Run can start the workers late and end them, by reset, before the shut-down
  // hook.
  std::optional<WorkerPool> calls;
  // Once set, page calls are refused and events are no longer sent to the page.
  bool quitting = false;
  bool closing = false;  // the before-close hook is running
  // The window has an alpha channel a compositor honours: the page leaves the bar's corners
  // clear, so its rounded square shows as drawn instead of a tile.
  bool seeThrough = false;

  // Window-mode state, main thread only.
  bool bar = true;
  // The size the bar is meant to have; onConfigure compares the window with it.
  Size barSize{48, 48};
  std::pair<int, int> barPos{0, 0};
  // Set by each bar resize, cleared when the window reports the bar's size and is moved back to
  // barPos.
  bool replaceAfterBar = false;
  guint nudge = 0;  // the pending nudge's source
  Size expandTarget;
  // A width of 0 means that no minimum is waiting.
  Size pendingMin;
  // A resize takes effect with the configure event that follows it. Until then the window's
  // size is the one asked for: a close or collapse in between saves that, not the old one.
  bool resizing = false;
  Size resizeTo;
  Size resizeFrom;

  void resize(Size size) {
    // The size before the request is kept so that onConfigure can tell an answer from an event
    // that merely reports a move.
    gtk_window_get_size(GTK_WINDOW(window), &resizeFrom.Width, &resizeFrom.Height);
    resizeTo = size;
    // Asking for the size the window already has may bring no configure event, so nothing is
    // awaited then: 48 × 48 to 48 × 48 leaves this false.
    resizing = resizeTo != resizeFrom;
    gtk_window_resize(GTK_WINDOW(window), size.Width, size.Height);
  }

  // Runs fn on the GTK main thread and waits for it; directly when already there.
  template <typename F>
  auto onMain(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // Queueing from the main thread and then waiting would block the very loop that has to run the
    // task.
    if (std::this_thread::get_id() == mainThread) return fn();
    // std::function needs something it can copy and a packaged_task can only be moved, hence the
    // shared pointer. An exception thrown by fn travels through the future to the waiting caller.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    later([task] { (*task)(); });
    return future.get();
  }

  // Queues fn on the main thread without waiting.
  static void later(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // GLib runs the function at once if the calling thread already owns the main context, so from
    // inside a main-loop callback this is not deferred. The last argument frees the heap copy
    // after the run.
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

  void pinBar(Size size) {
    GdkGeometry g{};
    // Equal minimum and maximum fix the size, so the user cannot resize the bar though the window
    // is resizable.
    g.min_width = g.max_width = size.Width;
    g.min_height = g.max_height = size.Height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  void setMin(Size size) {
    GdkGeometry g{};
    g.min_width = size.Width;
    g.min_height = size.Height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  // ---- single instance ----

  bool claimInstance() {
    // Run stops with ErrHandedOver when the claim fails, so these handlers serve only the instance
    // that holds it.
    SingleInstance::Handlers handlers{.raise = [this] { gtk_window_present(GTK_WINDOW(window)); }};
    if (opts.testControl) {
      handlers.evaluate = [this](int client, const std::string& body) { testEval(client, body); };
    }
    return instance.Claim(opts.instanceKey, std::move(handlers));
  }

  // The desktop suite's hook: evaluates an async function body in the page and writes its
  // JSON result (or "error: <text>") back.
  void testEval(int client, const std::string& body) {
    // The client's descriptor passes to the completion callback, which writes one line, closes it
    // and frees this.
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
            // A result with no JSON form, such as undefined, is reported as null.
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
    // The path comes with its leading slash while asset paths have none: "/assets/a.css" becomes
    // "assets/a.css", and a bare "/" becomes "index.html".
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
    // The stream reads the asset's bytes in place, without a copy or a free function: they live in
    // the program for as long as it runs.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string mime(MimeType(path));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds its own references from here on, so ours are dropped.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Only our own pages are shown: a file dropped beside the page's handlers, a link or a
  // script never navigates the window away.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default. It must come first: only the other decision
    // types may be cast to a navigation decision below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, "app://")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision has been made here.
    return TRUE;
  }

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    char* text = jsc_value_to_json(message, 0);
    // Parsing without exceptions gives a discarded value for bad text, which is no object and so
    // ends as "bad message".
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
    // Missing or malformed arguments become an empty list, so the handlers can test its size
    // without further checks.
    Json args = msg.contains("args") && msg["args"].is_array() ? msg["args"] : Json::array();
    JSCContext* ctx = jsc_value_get_context(message);

    // Operations starting with "@" concern the window itself and are answered here on the main
    // thread, without the bindings.
    if (op == "@platform") {
      CallResult platform;
      platform.value = "linux";
      self->answer(reply, ctx, platform);
      return TRUE;
    }
    if (op == "@see-through") {
      CallResult clear;
      clear.value = self->seeThrough;
      self->answer(reply, ctx, clear);
      return TRUE;
    }
    if (op == "@quit") {
      // The page gets its answer before the close begins; whether the window really closes is
      // decided later by the before-close hook.
      self->answer(reply, ctx, CallResult{});
      self->requestClose();
      return TRUE;
    }
    if (op == "@drag") {
      // Each argument falls back by itself: [1] means button 1 at 0, 0, and an empty list means
      // the same.
      int button = !args.empty() && args[0].is_number() ? args[0].get<int>() : 1;
      int x = args.size() > 1 && args[1].is_number() ? args[1].get<int>() : 0;
      int y = args.size() > 2 && args[2].is_number() ? args[2].get<int>() : 0;
      gtk_window_begin_move_drag(GTK_WINDOW(self->window), button, x, y,
                                 gtk_get_current_event_time());
      self->answer(reply, ctx, CallResult{});
      return TRUE;
    }

    // The handler returns before the worker has a result, so the reply and its context are held
    // until the answer is sent.
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    // A call may block in onMain, for a dialog say; on a worker that leaves the main thread free
    // to serve it.
    self->calls->Post([self, op, args = std::move(args), reply, ctx] {
      CallResult result = self->bindings->call(op, args);
      // WebKit objects are used on the main thread only, so the answer and the two releases go
      // back there.
      later([self, result = std::move(result), reply, ctx] {
        self->answer(reply, ctx, result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    });
    return TRUE;
  }

  void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const CallResult& result) {
    if (result.code != CallResult::Code::kOk) {
      // The page's promise is rejected with this text; otherwise it resolves with the value below.
      webkit_script_message_reply_return_error_message(reply, result.error.c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(ctx, AnswerText(result).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // The hook runs on a thread of its own: it may wait for a window-mode change whose shell
  // calls wait for this (main) thread.
  void requestClose() {
    // A second close request while the hook runs, or after quitting began, is dropped, so the hook
    // never runs twice at once.
    if (closing || quitting) return;
    closing = true;
    std::thread([this] {
      // The hook returns true to keep the window open. Without a hook the window closes.
      const bool keepOpen = bindings->beforeClose && bindings->beforeClose(*owner);
      // The flag is cleared on the main thread, where requestClose reads it, so a refused close
      // can be asked for again.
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
      // The loop below sleeps until an event comes. The flag is set first and the loop woken
      // after, so it cannot sleep on past the end of fn.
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

  void deliverDrop(int x, int y, const std::vector<std::string>& paths) {
    // Does nothing until the page has defined its handler. The JSON array is also valid script, so
    // quotes and backslashes in paths need no other escaping.
    runScript("window.__hamloDrop && window.__hamloDrop(" + std::to_string(x) + "," +
              std::to_string(y) + "," + PrintJSON(Json(paths)) + ")");
  }

  // ---- window modes ----

  void showBar(Rect place) {
    bar = true;
    // A minimum still waiting from the expanded window must not land on the bar.
    pendingMin = {};
    gtk_window_unmaximize(GTK_WINDOW(window));
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    sizeBar({place.Width, place.Height});
    barPos = {place.X, place.Y};
    gtk_window_move(GTK_WINDOW(window), place.X, place.Y);
    // Showing the bar twice within the delay restarts it, so at most one nudge is pending.
    if (nudge != 0) g_source_remove(nudge);
    nudge = g_timeout_add(kBarNudgeMillis, onNudge, this);
  }

  void sizeBar(Size size) {
    barSize = size;
    // The new limits go in before the resize: those of the previous size would hold the window
    // back.
    pinBar(size);
    replaceAfterBar = true;
    resize(size);
  }

  static gboolean onNudge(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its number must be forgotten; removing it
    // later would name a source that is gone.
    self->nudge = 0;
    if (self->bar) {
      const Size size = self->barSize;
      // A 48 × 48 bar is asked to be 48 × 49 and then 48 × 48 again. Each step sets
      // replaceAfterBar, so the place is restored afterwards too.
      self->sizeBar({size.Width, size.Height + 1});
      self->sizeBar(size);
    }
    return G_SOURCE_REMOVE;
  }

  void showExpanded(Rect rect, Size minimum) {
    // A nudge left over from the bar has no business with the expanded window.
    if (nudge != 0) g_source_remove(std::exchange(nudge, 0));
    bar = false;
    // Lifts the bar's fixed size, which would otherwise keep the window from growing.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, nullptr, GdkWindowHints(0));
    gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
    // A minimum set while the window is still 48 × 48 sticks as its size request: it waits
    // until the window has grown.
    pendingMin = minimum;
    expandTarget = {rect.Width, rect.Height};
    resize(expandTarget);
    gtk_window_move(GTK_WINDOW(window), rect.X, rect.Y);
  }

  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    const Size size{ev->width, ev->height};
    // The answer to a resize: the size asked for, or what the window manager allowed instead.
    if (self->resizing && (size == self->resizeTo || size != self->resizeFrom)) {
      self->resizing = false;
    }
    if (self->bar && size == self->barSize && self->replaceAfterBar) {
      // A window manager may have shifted the window while it shrank.
      self->replaceAfterBar = false;
      gtk_window_move(GTK_WINDOW(self->window), self->barPos.first, self->barPos.second);
    }
    // The minimum is set once, when the window reports exactly the size asked for.
    if (!self->bar && self->pendingMin.Width > 0 && size == self->expandTarget) {
      self->setMin(self->pendingMin);
      self->pendingMin = {};
    }
    return FALSE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    self->requestClose();
    // TRUE stops GTK from destroying the window; it goes on living until the hook has agreed and
    // the loop ends.
    return TRUE;
  }

  GtkShell* owner = nullptr;
};

GtkShell::GtkShell(DesktopOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  impl_->owner = this;
}

GtkShell::~GtkShell() {
  // The timer holds a bare pointer to Impl and must not fire once that is gone.
  if (impl_->nudge != 0) g_source_remove(impl_->nudge);
}

Status GtkShell::Run(const Bindings& bindings) {
  Impl& s = *impl_;
  s.bindings = &bindings;
  // Set before anything can call onMain, which compares against it.
  s.mainThread = std::this_thread::get_id();
  if (!CanOpenDesktop()) return Fail(Error("无法打开桌面窗口（没有可用的显示）"));
  // Claimed before the web view and window are made, so a start that hands over creates neither.
  if (!s.claimInstance()) return Fail(ErrHandedOver);

  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kScheme, Impl::serveAsset, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Lets the page use what browsers reserve for secure contexts; the next line allows loads made
  // under CORS rules, such as module scripts.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::hamlo",
                   G_CALLBACK(Impl::onMessage), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "hamlo", nullptr);
  s.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(Impl::decidePolicy), &s);
  s.drops.Attach(GTK_WIDGET(s.view), [&s](int x, int y, const std::vector<std::string>& paths) {
    s.deliverDrop(x, y, paths);
  });

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), s.opts.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(s.window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(s.window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(s.window), s.opts.width, s.opts.height);
  s.pinBar({s.opts.width, s.opts.height});
  // Without a compositor an alpha channel would show black where the page is clear; then the
  // window stays opaque and the page fills it.
  GdkScreen* screen = gtk_widget_get_screen(s.window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (rgba && gdk_screen_is_composited(screen)) {
    s.seeThrough = true;
    // A window's visual can be chosen only before it is realized, which happens further down.
    gtk_widget_set_visual(s.window, rgba);
    gtk_widget_set_app_paintable(s.window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(s.view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  g_signal_connect(s.window, "configure-event", G_CALLBACK(Impl::onConfigure), &s);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(Impl::onDelete), &s);
  // Gives the window its native counterpart before startup runs, since that hook receives the
  // shell and may already place the window.
  gtk_widget_realize(s.window);

  // The workers exist before the page loads, because its first call is posted to them.
  s.calls.emplace(kCallWorkers);
  if (bindings.startup) {
    // A failed start ends Run before the page is loaded or the window shown.
    if (auto started = bindings.startup(*this); !started) return started;
  }
  webkit_web_view_load_uri(s.view, kPageURL);
  gtk_widget_show_all(s.window);
  // A quit that ran before this point had no loop to end, and entering one now would wait for a
  // second quit.
  if (!s.quitting) gtk_main();
  s.quitting = true;
  // Calls already taken finish (and are answered) before the shut-down hook closes the library.
  s.whileServing([&] {
    // This runs off the main thread because a call still in progress may need the main thread to
    // finish.
    s.calls.reset();
    if (bindings.shutdown) bindings.shutdown(*this);
  });
  return {};
}

// Ends the loop without asking the before-close hook, and may be called from any thread.
void GtkShell::Quit() {
  Impl* s = impl_.get();
  Impl::later([s] {
    if (!s->quitting && s->window) s->quitNow();
  });
}

void GtkShell::ShowBar(Rect bar) {
  impl_->onMain([s = impl_.get(), bar] { s->showBar(bar); });
}

void GtkShell::ShowExpanded(Rect rect, Size minimum) {
  impl_->onMain([s = impl_.get(), rect, minimum] { s->showExpanded(rect, minimum); });
}

Rect GtkShell::Geometry() {
  return impl_->onMain([s = impl_.get()] {
    Rect r;
    gtk_window_get_position(GTK_WINDOW(s->window), &r.X, &r.Y);
    // Between a resize and its configure event, say from 48 × 48 to 900 × 600, GTK may still
    // report 48 × 48, so the size asked for is given. The position is GTK's own in both cases.
    if (s->resizing) {
      r.Width = s->resizeTo.Width;
      r.Height = s->resizeTo.Height;
    } else {
      gtk_window_get_size(GTK_WINDOW(s->window), &r.Width, &r.Height);
    }
    return r;
  });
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
      // GDK gives one geometry per monitor, so the plain and the logical size are the same here.
      screens.push_back(Screen{.Width = r.width,
                               .Height = r.height,
                               .LogicalWidth = r.width,
                               .LogicalHeight = r.height,
                               .IsPrimary = gdk_monitor_is_primary(m) != FALSE});
    }
    return screens;
  });
}

Result<std::string> GtkShell::QuestionDialog(const std::string& title, const std::string& message,
                                             const std::string& defaultButton,
                                             const std::string& cancelButton) {
  // Capturing by reference works because onMain returns only after the dialog has closed.
  return impl_->onMain([s = impl_.get(), &title, &message, &defaultButton, &cancelButton] {
    return RunQuestionDialog(GTK_WINDOW(s->window), title, message, defaultButton, cancelButton);
  });
}

Status GtkShell::InfoDialog(const std::string& title, const std::string& message,
                            const std::string& button) {
  impl_->onMain([s = impl_.get(), &title, &message, &button] {
    RunInfoDialog(GTK_WINDOW(s->window), title, message, button);
  });
  return {};
}

Result<std::vector<std::string>> GtkShell::OpenFilesDialog(const std::string& title,
                                                           const FileChoice& choice) {
  return impl_->onMain([s = impl_.get(), &title, &choice] {
    return RunOpenFilesDialog(GTK_WINDOW(s->window), title, choice);
  });
}

// Read on the calling thread, without a detour through onMain.
std::vector<std::string> GtkShell::ClipboardFiles() { return platform::ClipboardFiles(); }

Result<std::string> GtkShell::ClipboardText() {
  return impl_->onMain([]() -> Result<std::string> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Waits for the clipboard's owner in a nested main loop, so other events are handled
    // meanwhile. Null, when there is no text, becomes an empty string.
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  });
}

// Hands out the probe itself, for the caller to run when it likes.
platform::ForegroundProbe GtkShell::Foreground() { return platform::GetForeground; }

void GtkShell::Emit(const std::string& name, const Json& payload) {
  // The payload becomes text on the calling thread, so the caller may change it as soon as this
  // returns. A page that has not yet defined its receiver drops the event.
  std::string script = "window.__hamloEmit && window.__hamloEmit(" + PrintJSON(Json(name)) + "," +
                       PrintJSON(payload) + ")";
  Impl* s = impl_.get();
  Impl::later([s, script = std::move(script)] {
    // Checked when the event's turn comes, not when it is queued, so events still waiting at quit
    // are dropped.
    if (!s->quitting) s->runScript(script);
  });
}

}  // namespace hamlo::shell

// The module's entry point, looked up by OpenDesktop.
extern "C" [[gnu::visibility("default")]] hamlo::shell::Shell* hamlo_open_desktop(
    const hamlo::shell::DesktopOptions* options) {
  if (!hamlo::shell::CanOpenDesktop()) return nullptr;
  // The options are copied and the caller owns the shell, which OpenDesktop puts in a unique_ptr.
  return new hamlo::shell::GtkShell(*options);
}
