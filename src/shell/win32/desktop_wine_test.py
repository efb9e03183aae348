#!/usr/bin/python3
"""The Windows desktop end to end under wine: hamlo.exe on an Xvfb of its own (1920 x 1080), in a
wine prefix of its own that draws into a virtual desktop of that size, with a fresh profile
folder. Another Windows program (desktop_helper.exe) looks at the bar, drags files and text onto
it with OLE, owns the clipboard, presses keys and works the tray icon's menu. Wine has no Edge:
fake_edge.exe stands in for it where the registry's App Paths entry says Edge is, records its
arguments and shows a window as Edge's --app mode would. The program is called over HTTP as the
library page calls it. Screenshots of the bar in every skin are left in $HAMLO_ARTEFACTS when it
is set (CTest sets it to test-artifacts/desktop in the build folder).

    desktop_wine_test.py [--installed] <hamlo.exe> <desktop_helper.exe> <fake_edge.exe>
                         <wine prefix folder>

--installed checks only that the program starts with its bar and ends from the tray menu: the
installer's test runs it on the installed program. The prefix is made once (about 20 s) and
kept; a run takes about 40 s (10 s with --installed).
"""
import ctypes, json, os, select, shutil, signal, sqlite3, subprocess, sys, tempfile, time
import urllib.request

ARGS = sys.argv[1:]
INSTALLED = ARGS[:1] == ["--installed"]
HAMLO, HELPER, FAKE_EDGE = (os.path.abspath(p) for p in ARGS[INSTALLED:INSTALLED + 3])
PREFIX = os.path.abspath(ARGS[INSTALLED + 3])
GRAB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gtk", "desktop_helper.py")
SCREEN_W, SCREEN_H = 1920, 1080
BAR = (1848, 344, 48, 48)  # 72 in from the right edge, a third of the way down
EXPANDED = (640, 280, 1280, 800)
CHAT = "张三 2024/5/1 10:00:01\n第一条消息\n李四 2024/5/1 10:00:05\n第二条消息\n"
TOKEN = "wine-desktop-" + os.urandom(8).hex()
failures = []
began = time.time()


def with_parent():
    """Ends a child with this process, also when a time-out kills the suite outright."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def check(cond, what):
    print("%s %5.1fs %s" % ("ok  " if cond else "FAIL", time.time() - began, what), flush=True)
    if not cond:
        failures.append(what)


def wait_for(probe, seconds=20):
    """Polls probe until it returns something true; the last value on time-out."""
    deadline = time.time() + seconds
    while True:
        value = probe()
        if value or time.time() > deadline:
            return value
        time.sleep(0.1)


def read_line(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline().strip() if ready else ""


class Desktop:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="hamlo-wine-desktop-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.local = os.path.join(self.home, "AppData", "Local")
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             "-nolisten", "tcp", "-noreset"], pass_fds=[w], stderr=subprocess.DEVNULL,
            preexec_fn=with_parent)
        os.close(w)
        with os.fdopen(r) as numbers:
            number = read_line(numbers, 30)
        if not number.isdigit():
            raise SystemExit("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, WINEPREFIX=PREFIX, WINEDEBUG="-all",
                        HAMLO_TOKEN=TOKEN, TZ="Asia/Shanghai",
                        # Wine would mirror shortcuts and file types into the Linux desktop.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.edge_log = os.path.join(self.tmp, "edge-args.txt")
        self.env["HAMLO_FAKE_EDGE_LOG"] = self.winpath(self.edge_log)
        self.app = None
        self.prepare_prefix()
        edge = os.path.join(self.tmp, "Edge", "msedge.exe")
        os.makedirs(os.path.dirname(edge))
        shutil.copy(FAKE_EDGE, edge)
        self.wine("reg", "add",
                  r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe",
                  "/ve", "/d", self.winpath(edge), "/f")

    def wine(self, *args, timeout=60):
        """Runs a Windows program to its end; its output is read from files, not pipes: wine's
        services, started by whichever program needs them first, keep the output they were
        given open for as long as they run."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(["wine", *args], env=self.env, stdout=out, stderr=err,
                                  timeout=timeout, stdin=subprocess.DEVNULL)
            out.seek(0)
            err.seek(0)
            # Wine's own tools answer in the Chinese code page; ours in UTF-8.
            done.stdout = out.read().decode("utf-8", "replace")
            done.stderr = err.read().decode("utf-8", "replace")
        return done

    def server(self, *args):
        subprocess.run(["wineserver", *args], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def prepare_prefix(self):
        # A server left by a killed run would still draw on its old, gone display.
        self.server("-k")
        self.server("-w")
        stamp = os.path.join(PREFIX, ".hamlo-desktop-ready")
        if not os.path.exists(stamp):
            os.makedirs(PREFIX, exist_ok=True)
            subprocess.run(["wineboot", "--init"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            self.wine("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d",
                      "Default", "/f")
            self.wine("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default",
                      "/d", "%dx%d" % (SCREEN_W, SCREEN_H), "/f")
            # Wine's own fonts for menus and dialogs have no Chinese characters; a Chinese
            # Windows has them. (A Chinese locale would do it too, but wine then stops taking
            # the program's UTF-8 code page from its manifest.)
            for font in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2"):
                self.wine("reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", font,
                          "/d", "Noto Sans CJK SC", "/f")
            # The desktop is chosen when the server starts: start it again with the setting.
            self.server("-k")
            self.server("-w")
            open(stamp, "w").close()
        # The server stays up between the programs of this run.
        self.server("-p60")

    def winpath(self, path):
        # The prefix maps Z: to the root of the Linux file system.
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def start(self, wait_bar=True):
        """Starts hamlo.exe with the test's profile folder; returns the process."""
        # Wine gives a program its own USERPROFILE and LOCALAPPDATA whatever the environment
        # says: cmd sets them.
        n = len([f for f in os.listdir(self.tmp) if f.startswith("stdout")])
        proc = subprocess.Popen(["wine", "cmd", "/c",
                                 "set", "USERPROFILE=%s&&" % self.winpath(self.home),
                                 "set", "LOCALAPPDATA=%s&&" % self.winpath(self.local),
                                 self.winpath(HAMLO)],
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=open(os.path.join(self.tmp, "stdout%d" % n), "w"),
                                stderr=open(os.path.join(self.tmp, "stderr%d" % n), "w"),
                                preexec_fn=with_parent)
        proc.out = os.path.join(self.tmp, "stdout%d" % n)
        proc.err = os.path.join(self.tmp, "stderr%d" % n)
        if not wait_bar:
            return proc

        def served():
            with open(proc.out, encoding="utf-8", errors="replace") as f:
                line = f.readline()
            return line.startswith("serving http://127.0.0.1:") and line.strip()

        line = wait_for(lambda: served() or proc.poll() is not None, 60)
        if not isinstance(line, str):
            raise SystemExit("hamlo.exe did not say where it serves: %s" % self.stderr(proc))
        self.origin = line.split()[1].split("/#")[0]
        self.app = proc
        return proc

    def stderr(self, proc):
        with open(proc.err, encoding="utf-8", errors="replace") as f:
            return f.read()

    def call(self, op, *args):
        req = urllib.request.Request(self.origin + "/api/call/" + op,
                                     data=json.dumps(list(args)).encode(), method="POST",
                                     headers={"X-Hamlo-Token": TOKEN,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as res:
            return json.loads(res.read() or b"null")

    def items(self):
        page = self.call("ListItems", 1, 0, 100, False)  # the inbox's first page
        return sorted(page["items"] or [], key=lambda item: item["id"])

    def helper(self, *args, timeout=60):
        out = self.wine(HELPER, *args, timeout=timeout)
        return out.stdout.strip()

    def arg(self, text):
        """An argument for the helper that is not ASCII: "@" and a file holding it."""
        self.args = getattr(self, "args", 0) + 1
        path = os.path.join(self.tmp, "arg%d.txt" % self.args)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return "@" + self.winpath(path)

    def closed(self, cls, title):
        """Closes the window of class `cls` titled `title` as its close button would; whether
        there was one."""
        return self.wine(HELPER, "close", cls, self.arg(title)).returncode == 0

    def bar(self):
        """(x, y, w, h, flags) of the bar, or None."""
        words = self.helper("find").split()
        if not words or words[0] != "bar":
            return None
        return tuple(map(int, words[1:5])), set(words[5:])

    def bar_where(self, want, seconds=20):
        """Whether the bar is shown at `want` within `seconds`, and how it is at the end."""
        seen = wait_for(lambda: (b := self.bar()) and b[0] == want and "visible" in b[1], seconds)
        return bool(seen), self.bar()

    def screenshot(self, name, box):
        """Saves the box of the screen as name.png; returns how many colours it holds."""
        folder = os.environ.get("HAMLO_ARTEFACTS") or self.tmp
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        out = subprocess.run(["/usr/bin/python3", GRAB, "grab", path, *map(str, box)],
                             env=self.env, capture_output=True, text=True, timeout=30)
        print("     screenshot %s: %s" % (path, out.stdout.strip() or out.stderr.strip()))
        return int(out.stdout.split()[-1]) if out.returncode == 0 else 0

    def settings(self):
        db = sqlite3.connect(os.path.join(self.home, ".hamlo", "metadata.db"))
        rows = dict(db.execute("SELECT key, value FROM settings").fetchall())
        db.close()
        return rows

    def edge_runs(self):
        """The stand-in Edge's argument lists, one per start."""
        try:
            with open(self.edge_log, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            return []
        return [run.split("\n")[:-1] for run in text.split("--\n")[:-1]]

    def stop(self):
        if self.app and self.app.poll() is None:
            self.wine("taskkill", "/f", "/im", os.path.basename(HAMLO))
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                self.app.kill()
        self.server("-k")
        self.server("-w")
        self.xvfb.terminate()
        self.xvfb.wait(10)


def drop_on_bar(d, kind, *what):
    """Drags files (or text) from another program onto the middle of the bar; how it ended."""
    x, y = BAR_NOW[0] + 24, BAR_NOW[1] + 24
    return d.helper(kind, "1500", "300", str(x), str(y), *(d.arg(w) for w in what))


BAR_NOW = list(BAR[:2])


def quit_from_tray(d):
    d.helper("tray-menu")
    d.helper("keys", "down", "down", "enter")
    try:
        code = d.app.wait(30)
    except subprocess.TimeoutExpired:
        code = "still running"
    check(code == 0, "退出 in the tray menu ends the program with 0 (%s)" % code)


def main():
    stopped = []

    def stop(*_):
        stopped.append(True)
        sys.exit("stopped")

    signal.signal(signal.SIGTERM, stop)
    d = Desktop()
    files = []
    for name, text in (("a.txt", "甲"), ("b.md", "乙"), ("c.txt", "丙"), ("d 空格.txt", "丁")):
        files.append(os.path.join(d.tmp, name))
        with open(files[-1], "w") as f:
            f.write(text)
    wfiles = [d.winpath(f) for f in files]
    finished = False
    try:
        d.start()
        there, bar = d.bar_where(BAR[:4])
        check(there, "first start: the bar is 48x48 at 1848,344 (%s)" % (bar,))
        check(bar and {"visible", "topmost", "layered", "toolwindow"} <= bar[1],
              "the bar is shown, on top, layered and kept out of the taskbar (%s)" % (bar,))
        check(d.call("Ping") == "pong", "the program answers the page's calls")
        if INSTALLED:
            d.screenshot("installed-bar", (BAR[0] - 24, BAR[1] - 24, 96, 96))
            quit_from_tray(d)
            finished = True
            return

        # A task due within a day: the badge shows 1 in the screenshots.
        task = d.call("CreateItem", "", "", "交房租", 1, [], "")
        d.call("MarkAsTask", task, "+2h", "high", "", "", "", "")
        time.sleep(1.5)
        shots = {}
        for skin in ("classic", "mint", "sakura", "ink"):
            d.call("ApplySkin", skin)
            time.sleep(1.0)
            colours = d.screenshot("bar-" + skin, (BAR[0] - 24, BAR[1] - 24, 96, 96))
            shots[skin] = colours
        check(all(c > 20 for c in shots.values()), "the bar is drawn in every skin %s" % shots)
        d.call("ApplySkin", "classic")

        def captured(first, count):
            """The inbox's items `first` to `first + count`, once they are there: files by
            title, texts by sender, or by title when they have none."""
            got = wait_for(lambda: len(d.items()) >= first + count and d.items()) or d.items()
            return [(i["kind"], i["title"] if i["kind"] == "file" else i["sender"] or i["title"])
                    for i in got[first:first + count]]

        ends = drop_on_bar(d, "drag", *wfiles[:2])
        time.sleep(0.3)
        d.screenshot("bar-seed", (BAR[0] - 24, BAR[1] - 24, 96, 96))
        check(ends == "dropped copy", "the bar took a drop of two files from another program (%s)"
              % ends)
        got = captured(0, 2)
        check(got == [("file", "a"), ("file", "b")], "the drop captured two file items (%s)" % got)

        ends = drop_on_bar(d, "drag-text", "拖进来的一句话")
        check(ends == "dropped copy", "the bar took a drop of text (%s)" % ends)
        got = captured(2, 1)
        check(got == [("text", "拖进来的一句话")], "the text drop captured the text (%s)" % got)

        # The same files again: nothing new, and the bar says so as the page's bar does.
        ends = drop_on_bar(d, "drag", *wfiles[:2])
        shown = wait_for(lambda: d.closed("#32770", "拖入"), 15)
        check(ends == "dropped copy" and shown,
              "a drop that captures nothing shows the dialog 拖入 (%s, %s)" % (ends, shown))

        d.helper("copy-files", *(d.arg(f) for f in wfiles[2:4]))
        d.helper("paste")
        got = captured(3, 2)
        check(got == [("file", "c"), ("file", "d 空格")],
              "Ctrl+V of a copied file list captured the files, not their names as text (%s)" % got)

        d.helper("copy-text", d.arg(CHAT))
        d.helper("paste")
        got = captured(5, 2)
        check(got == [("text", "张三"), ("text", "李四")],
              "Ctrl+V of chat text captured its two messages (%s)" % got)

        # Dragged to another place, where it stays and from where it is remembered. (Wine
        # delivers the pointer's moves over a window that moves with it a little out of order:
        # where the drag ends is only near where the pointer was let go.)
        d.helper("move-bar", "-100", "50")
        time.sleep(0.5)
        bar = d.bar()
        moved = bar[0] if bar else BAR
        check(bar and abs(moved[0] - (BAR[0] - 100)) <= 20 and abs(moved[1] - (BAR[1] + 50)) <= 20
              and moved[2:] == (48, 48) and "visible" in bar[1],
              "the bar follows a drag by -100,50 from %s (%s)" % (BAR[:2], bar))
        BAR_NOW[:] = moved[:2]

        # A click opens the library window: Edge (the stand-in) in --app mode.
        d.helper("click", str(moved[0] + 24), str(moved[1] + 24))
        runs = wait_for(lambda: d.edge_runs(), 20)
        args = runs[0] if runs else []
        # Outside the storage root, which a restore replaces.
        profile = d.winpath(os.path.join(d.local, "hamlo", "edge-profile"))
        want = ["--app=%s/#token=%s&window=library" % (d.origin, TOKEN),
                "--user-data-dir=" + profile, "--window-size=1280,800",
                "--window-position=640,280", "--no-first-run", "--no-default-browser-check"]
        check(args == want, "a click starts Edge with the library page, our profile and the "
              "expanded place and size:\n       %s\n  want %s" % (args, want))
        bar = wait_for(lambda: (b := d.bar()) and "hidden" in b[1] and b, 10)
        check(bar and "hidden" in bar[1], "the bar is hidden while the library window is open")
        check(d.settings().get("bar_pos") == "%d,%d" % moved[:2],
              "expanding remembered the bar's new place (%s)" % d.settings().get("bar_pos"))

        # A second start brings the library window forward and leaves.
        second = d.start(wait_bar=False)
        try:
            code = second.wait(60)
        except subprocess.TimeoutExpired:
            second.kill()
            code = "still running"
        front = d.helper("foreground")
        check(code == 0 and d.app.poll() is None,
              "a second start exits 0 and the first keeps running (%s)" % code)
        check(front == "foreground Chrome_WidgetWin_1|窖窖",
              "the second start brought the library window forward (%s)" % front)

        # "‹ 收起" in the page: the library window closes and the bar is back where it was.
        d.call("CollapseWindow")
        there, bar = d.bar_where(moved)
        check(there, "collapse closes the library window and shows the bar at its place (%s)"
              % (bar,))
        s = d.settings()
        check(s.get("manager_pos") == "640,280" and s.get("manager_size") == "1280,800",
              "collapse remembered the library window's place and size (%s)" % s)
        check(not d.closed("Chrome_WidgetWin_1", "窖窖"), "the library window is gone")

        # Closed with its own close button, the library window gives the bar back too.
        d.helper("click", str(moved[0] + 24), str(moved[1] + 24))
        wait_for(lambda: len(d.edge_runs()) >= 2, 20)
        wait_for(lambda: (b := d.bar()) and "hidden" in b[1], 10)
        closed = wait_for(lambda: d.closed("Chrome_WidgetWin_1", "窖窖"), 20)
        there, bar = d.bar_where(moved)
        check(closed and there,
              "closing the library window itself brings the bar back (%s)" % (bar,))

        # The tray icon's menu: 展开, then 退出, which ends the program.
        menu = d.helper("tray-menu").split()
        check(len(menu) == 6 and menu[0] == "menu" and menu[5] == "ours",
              "a right click on the tray icon opens the program's menu (%s)" % menu)
        if len(menu) == 6:
            d.screenshot("tray-menu", tuple(int(v) for v in menu[1:5]))
        d.helper("keys", "down", "enter")
        check(wait_for(lambda: len(d.edge_runs()) >= 3, 20), "展开 opens the library window")
        d.call("CollapseWindow")
        d.bar_where(moved)
        quit_from_tray(d)
        check(d.settings().get("bar_pos") == "%d,%d" % moved[:2],
              "quitting in bar mode remembered the bar's place (%s)" % d.settings())
        err = d.stderr(d.app)
        check(err.strip() == "", "stderr of the run is clean: %r" % err[:500])

        # Logging off ends the program as a quit would: the bar's new place is remembered.
        d.start()
        d.bar_where(moved)
        d.helper("move-bar", "-60", "0")
        time.sleep(0.5)
        bar = d.bar()
        d.helper("end-session")
        try:
            code = d.app.wait(30)
        except subprocess.TimeoutExpired:
            code = "still running"
        where = d.settings().get("bar_pos")
        check(code == 0 and bar and where == "%d,%d" % bar[0][:2],
              "logging off ends the program (%s) and remembers the bar's place (%s, bar at %s)"
              % (code, where, bar and bar[0][:2]))
        finished = True
    finally:
        if (failures or not finished) and d.app:
            print("hamlo's stderr:\n" + d.stderr(d.app)[-3000:])
        d.stop()
        if (finished and not failures) or stopped:
            # Wine's processes may still be writing the library as they go.
            for _ in range(10):
                shutil.rmtree(d.tmp, ignore_errors=True)
                if not os.path.exists(d.tmp):
                    break
                time.sleep(0.5)
        else:
            print("files kept in %s" % d.tmp)


main()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
