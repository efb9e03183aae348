#!/usr/bin/python3
"""The desktop window end to end: the real hamlo on an Xvfb of its own (1920 x 1080, display
number chosen by the server) with a fresh HOME. The pointer and keyboard are driven with
xdotool, another program (desktop_helper.py, GTK) drags files onto the window and owns the
clipboard, and the page is read through the test-control socket (HAMLO_TEST_CONTROL).
Screenshots of the bar and the expanded window are left in $HAMLO_ARTEFACTS when it is set
(CTest sets it to test-artifacts/desktop in the build folder).

    desktop_test.py <path to hamlo> [<path to platform_test>]

The second argument runs the X11 probes' live tests on the same display.
"""
import ctypes, json, os, select, shutil, signal, socket, sqlite3, subprocess, sys, tempfile, time

HAMLO = os.path.abspath(sys.argv[1])
PLATFORM_TEST = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_helper.py")
SCREEN_W, SCREEN_H = 1920, 1080
BAR = (1848, 344, 48, 48)
EXPANDED = (640, 280, 1280, 800)
CHAT = "张三 2024/5/1 10:00:01\n第一条消息\n李四 2024/5/1 10:00:05\n第二条消息\n"
failures = []
began = time.time()


def with_parent():
    """Ends a child with this process, also when a time-out kills the suite outright."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def check(cond, what):
    print("%s %5.1fs %s" % ("ok  " if cond else "FAIL", time.time() - began, what), flush=True)
    if not cond:
        failures.append(what)


def wait_for(what, probe, seconds=20):
    """Polls probe until it returns something true; the last value on time-out."""
    deadline = time.time() + seconds
    while True:
        value = probe()
        if value or time.time() > deadline:
            return value
        time.sleep(0.05)


def instance_name(home):
    h = 1469598103934665603
    for b in home.encode():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "\0hamlo-%d-%016x" % (os.getuid(), h)


def read_line(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline().strip() if ready else ""


class Helper:
    """A desktop_helper.py process; it runs until stop()."""

    def __init__(self, desktop, *args):
        self.proc = subprocess.Popen([sys.executable, HELPER, *args], env=desktop.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     preexec_fn=with_parent)
        line = read_line(self.proc.stdout, 20)
        if line != "ready":
            raise SystemExit("helper %s: %r" % (args[0], line))

    def line(self, seconds=10):
        return read_line(self.proc.stdout, seconds)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Desktop:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="hamlo-desktop-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        # The server picks a free display number and writes it to the pipe once it listens.
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             # -noreset: a server that resets when its last client leaves refuses the next
             # connections for a moment, and the probes' tests skip on a display they cannot open.
             "-nolisten", "tcp", "-noreset"], pass_fds=[w], stderr=subprocess.DEVNULL, preexec_fn=with_parent)
        os.close(w)
        with os.fdopen(r) as numbers:
            number = read_line(numbers, 30)
        if not number.isdigit():
            raise SystemExit("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                        HAMLO_TEST_CONTROL="1", TZ="Asia/Shanghai")
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "HAMLO_TOKEN"):
            self.env.pop(name, None)
        self.app = None

    def start(self):
        self.err = open(os.path.join(self.tmp, "stderr.txt"), "w+")
        self.app = subprocess.Popen([HAMLO], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=self.err, preexec_fn=with_parent)
        # (Not "search --sync": windows of the last run that vanish during a search end xdotool
        # with an X error.)
        def window():
            found = subprocess.run(["xdotool", "search", "--name", "^窖窖$"], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None

        self.window = wait_for("the window", window, 60)
        if not self.window:
            self.err.seek(0)
            raise SystemExit("no window (exit %s): %s" % (self.app.poll(), self.err.read()[-2000:]))

        def loaded():
            try:
                return self.js("return !!document.querySelector('.bar, .manager')")
            except (OSError, RuntimeError, ValueError):
                return False

        if not wait_for("the page", loaded, 60):
            raise SystemExit("the page did not load")

    def js(self, body):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect(instance_name(self.home))
        s.sendall(("js " + body.replace("\n", " ") + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        text = data.decode().strip()
        if text.startswith("error: "):
            raise RuntimeError(text)
        return json.loads(text)

    def call(self, op, *args):
        return self.js("return await window.webkit.messageHandlers.hamlo.postMessage(%s)"
                       % json.dumps({"op": op, "args": list(args)}))

    def items(self):
        page = self.call("ListItems", 1, 0, 100, False)  # the inbox's first page
        return sorted(page["items"] or [], key=lambda item: item["id"])

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=20)

    def geometry(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", self.window], env=self.env,
                             capture_output=True, text=True).stdout
        pos = out.split("Position: ")[1].split(" ")[0].split(",")
        size = out.split("Geometry: ")[1].split()[0].split("x")
        return (int(pos[0]), int(pos[1]), int(size[0]), int(size[1]))

    def wait_geometry(self, want):
        wait_for("geometry", lambda: self.geometry() == want, 10)
        return self.geometry()

    def painted(self):
        # Two animation frames after the last change, the compositor has drawn it.
        self.js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                "return null")

    def screenshot(self, name, box):
        """Saves the box of the screen as name.png; returns how many colours it holds."""
        folder = os.environ.get("HAMLO_ARTEFACTS") or self.tmp
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        out = subprocess.run([sys.executable, HELPER, "grab", path, *map(str, box)],
                             env=self.env, capture_output=True, text=True, timeout=30)
        print("     screenshot %s: %s" % (path, out.stdout.strip() or out.stderr.strip()))
        return int(out.stdout.split()[-1]) if out.returncode == 0 else 0

    def pixel(self, x, y):
        out = subprocess.run([sys.executable, HELPER, "pixel", str(x), str(y)], env=self.env,
                             capture_output=True, text=True, timeout=30)
        return out.stdout.strip()

    def settings(self):
        db = sqlite3.connect(os.path.join(self.home, ".hamlo", "metadata.db"))
        rows = dict(db.execute("SELECT key, value FROM settings").fetchall())
        db.close()
        return rows

    def paste(self):
        # A real Ctrl+V on the window: the page's paste handler asks the backend to read the
        # clipboard.
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("key", "--clearmodifiers", "ctrl+v")

    def quit_with(self, *ops):
        """Sends ops and then the page's quit in one go, and waits for the program to end."""
        sends = "".join("h.postMessage({op: '%s', args: []});" % op for op in ops)
        try:  # the window may be gone before the answer is written
            self.js("const h = window.webkit.messageHandlers.hamlo;" + sends +
                    "h.postMessage({op: '@quit', args: []}); return null")
        except (OSError, ValueError):
            pass
        try:
            self.app.wait(20)
        except subprocess.TimeoutExpired:
            self.app.kill()
            self.app.wait()

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            self.app.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)


def drag_onto_bar(d, source_args, abandon=False):
    """Drags from another program onto the middle of the bar and drops there, or with abandon
    leaves the window again and lets go outside; returns how the drag source saw it end."""
    source = Helper(d, *source_args)
    try:
        target = (BAR[0] + BAR[2] // 2, BAR[1] + BAR[3] // 2)
        # (xdotool's --sync waits for motion, and long when there is none: never used here.)
        d.xdotool("mousemove", "1540", "340", "mousedown", "1")
        # Past the drag threshold, then across in steps so that every XDND position is sent.
        for i in range(1, 11):
            x = 1540 + (target[0] - 1540) * i // 10
            y = 340 + (target[1] - 340) * i // 10
            d.xdotool("mousemove", str(x), str(y))
            time.sleep(0.03)
        accepted = source.line()
        if abandon:
            for x, y in ((1840, 500), (1700, 700), (1600, 800)):
                d.xdotool("mousemove", str(x), str(y))
                time.sleep(0.03)
        d.xdotool("mouseup", "1")
        return accepted, source.line()
    finally:
        source.stop()


def main():
    # A stopped suite still ends its programs and removes its files.
    stopped = []

    def stop(*_):
        stopped.append(True)
        sys.exit("stopped")

    signal.signal(signal.SIGTERM, stop)
    d = Desktop()
    files = []
    for name, text in (("a.txt", "甲"), ("b.md", "乙"), ("c.txt", "丙"), ("d 空格.txt", "丁"),
                       ("e.txt", "戊"), ("f.txt", "己")):
        files.append(os.path.join(d.tmp, name))
        with open(files[-1], "w") as f:
            f.write(text)
    finished = False
    try:
        d.start()
        check(d.wait_geometry(BAR) == BAR, "first start: the bar is 48x48 at 1848,344 (got %s)"
              % (d.geometry(),))
        d.painted()
        colours = d.screenshot("bar", (BAR[0] - 24, BAR[1] - 24, 96, 96))
        check(colours > 20, "the bar is drawn (%d colours)" % colours)
        # No compositor: the window is opaque and the page fills its square.
        corner, centre_row = d.pixel(BAR[0], BAR[1]), d.pixel(BAR[0] + 3, BAR[1] + 24)
        near = max(abs(a - b) for a, b in zip(bytes.fromhex(corner), bytes.fromhex(centre_row)))
        check(not d.js("return document.documentElement.classList.contains('see-through')") and
              near <= 4,
              "without a compositor the bar fills its square (%s, %s)" % (corner, centre_row))
        check(d.call("Ping") == "pong", "Ping round trip through the page")

        d.js("window.__drops = []; const deliver = window.__hamloDrop;"
             "window.__hamloDrop = (x, y, paths) => { window.__drops.push([x, y, paths]);"
             " deliver(x, y, paths) }; return null")
        ends = drag_onto_bar(d, ["drag", "1500", "300", *files[:2]])
        check(ends == ("accepted", "dropped"), "the window took the drop of two files %s" % (ends,))
        drops = wait_for("the drop", lambda: d.js("return window.__drops"), 10)
        check(drops == [[24, 24, files[:2]]],
              "the drop reached the page with its point in page pixels (%s)" % (drops,))
        items = wait_for("two items", lambda: len(d.items()) >= 2 and d.items())
        check([i["kind"] for i in items] == ["file", "file"] and
              [i["title"] for i in items] == ["a", "b"],
              "a drop of two files captured two file items (%s)" % [
                  (i["kind"], i["title"]) for i in items])

        # Files dragged over the bar and taken away again, then text dropped: only the text
        # is captured.
        ends = drag_onto_bar(d, ["drag", "1500", "300", *files[4:]], abandon=True)
        check(ends[1].startswith("failed"), "a drag taken away again drops nothing %s" % (ends,))
        ends = drag_onto_bar(d, ["drag-text", "1500", "300", "拖进来的一句话"])
        check(ends == ("accepted", "dropped"), "the window took the drop of text %s" % (ends,))
        items = wait_for("three items", lambda: len(d.items()) >= 3 and d.items())
        time.sleep(0.5)  # a wrongly captured file would come with the text
        items = d.items()
        check([(i["kind"], i["title"]) for i in items[2:]] == [("text", "拖进来的一句话")] and
              d.js("return window.__drops.length") == 1,
              "a text drop after an abandoned file drag captures the text only (%s)" % [
                  (i["kind"], i["title"]) for i in items[2:]])
        # A search answers with JSON text its operation wrote itself, not a value the window
        # prints: the page must get the same hits either way.
        hits = wait_for("the dropped text searchable",
                        lambda: d.call("SearchItems", "一句话", "", 0, "", "", 10))
        check([(h["item"]["title"], h["snippet"]) for h in hits] ==
              [("拖进来的一句话", "拖进来的一句话")],
              "a search through the window finds the dropped text (%s)" % (hits,))

        clipboard = Helper(d, "copy-files", *files[2:4])
        try:
            d.paste()
            items = wait_for("five items", lambda: len(d.items()) >= 5 and d.items())
        finally:
            clipboard.stop()
        check([(i["kind"], i["title"]) for i in items[3:]] == [("file", "c"), ("file", "d 空格")],
              "Ctrl+V of a copied file list captured the files, not their text (%s)" % [
                  (i["kind"], i["title"]) for i in items[3:]])

        clipboard = Helper(d, "copy-text", CHAT)
        try:
            d.paste()
            items = wait_for("seven items", lambda: len(d.items()) >= 7 and d.items())
        finally:
            clipboard.stop()
        check([(i["kind"], i["sender"]) for i in items[5:]] == [("text", "张三"), ("text", "李四")],
              "Ctrl+V of chat text captured its two messages (%s)" % [
                  (i["kind"], i["sender"]) for i in items[5:]])

        # A name that is not UTF-8 (Linux allows any bytes but '/') cannot travel to the page
        # as it is; the file is still captured, U+FFFD standing in for the bad byte.
        odd = os.path.join(d.tmp, os.fsdecode(b"\xe5\x9d\x8f\xff.txt"))
        with open(odd, "w") as f:
            f.write("庚")
        ends = drag_onto_bar(d, ["drag", "1500", "300", odd])
        check(ends == ("accepted", "dropped"), "the window took the drop of %a %s" % (odd, ends))
        items = wait_for("eight items", lambda: len(d.items()) >= 8 and d.items())
        check([(i["kind"], i["title"]) for i in items[7:]] == [("file", "坏\ufffd")],
              "a dropped file whose name is not UTF-8 was captured (%s)" % [
                  (i["kind"], i["title"]) for i in items[7:]])

        # A click on the bar expands it, as a user would.
        d.xdotool("mousemove", str(BAR[0] + 24), str(BAR[1] + 24), "click", "1")
        check(d.wait_geometry(EXPANDED) == EXPANDED, "a click expands to 1280x800 at 640,280 "
              "(got %s)" % (d.geometry(),))
        check(wait_for("the manager", lambda: d.js("return !!document.querySelector('.manager')")),
              "the page shows the expanded view")
        d.painted()
        colours = d.screenshot("expanded", EXPANDED)
        check(colours > 100, "the expanded window is drawn (%d colours)" % colours)

        d.js("[...document.querySelectorAll('button')].find(b => b.textContent.includes('收起'))"
             ".click(); return null")
        check(d.wait_geometry(BAR) == BAR, "collapse: back to the bar (got %s)" % (d.geometry(),))
        s = d.settings()
        check(s.get("manager_pos") == "640,280" and s.get("manager_size") == "1280,800",
              "collapse saved manager_pos and manager_size (%s)" % s)

        second = subprocess.run([HAMLO], env=d.env, capture_output=True, timeout=30)
        check(second.returncode == 0 and d.app.poll() is None,
              "a second start hands over and exits 0; the first keeps running")

        d.quit_with()
        check(d.app.returncode == 0, "close in bar mode ends the program (%s)" % d.app.returncode)
        check(d.settings().get("bar_pos") == "1848,344", "close in bar mode saved bar_pos")
        d.err.seek(0)
        err = d.err.read()
        check(err.strip() == "", "stderr of the run is clean: %r" % err[:500])

        # Closed while an expand is still under way: the close waits for it (no deadlock
        # between the two) and saves the size asked for, not the bar's.
        d.start()
        check(d.wait_geometry(BAR) == BAR, "a restart puts the bar at its saved place")
        d.quit_with("ExpandWindow")
        check(d.app.returncode == 0, "close during an expand ends the program (%s)"
              % d.app.returncode)
        check(d.settings().get("manager_size") == "1280,800",
              "close during an expand saved the expanded size (%s)" % d.settings())

        # With a compositor the window has an alpha channel and the page leaves the bar's
        # corners clear. (The stand-in composites nothing: the server shows clear as black.)
        cm = Helper(d, "compositor")
        try:
            d.start()
            check(d.wait_geometry(BAR) == BAR, "with a compositor: the bar at its place")
            clear = wait_for("see-through", lambda: d.js(
                "return document.documentElement.classList.contains('see-through')"), 10)
            d.painted()
            d.screenshot("bar-see-through", (BAR[0] - 24, BAR[1] - 24, 96, 96))
            corner, edge = d.pixel(BAR[0], BAR[1]), d.pixel(BAR[0] + 3, BAR[1] + 24)
            dark = len(corner) == 6 and max(bytes.fromhex(corner)) < 0x10
            check(clear and dark and edge != corner,
                  "with a compositor the bar's corners are clear (%s, %s, %s)" % (clear, corner, edge))
            d.quit_with()
        finally:
            cm.stop()

        # The window's module missing beside the program: browser mode, and the log says why.
        alone = os.path.join(d.tmp, "alone")
        os.makedirs(alone)
        shutil.copy(HAMLO, alone)
        served = subprocess.Popen([os.path.join(alone, "hamlo"), "--port", "0"], env=d.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  preexec_fn=with_parent)
        line = read_line(served.stdout, 20)
        served.terminate()
        err = served.communicate(timeout=30)[1]
        check(line.startswith("serving http://127.0.0.1:") and "无法载入桌面窗口" in err and
              "改用浏览器模式" in err and served.returncode == 0,
              "without its window module the program serves the browser (%r, %r)" % (line, err))

        if PLATFORM_TEST:
            probes = subprocess.run([PLATFORM_TEST, "--gtest_filter=LiveX11.*"], env=d.env,
                                    capture_output=True, text=True, timeout=60)
            passed = probes.returncode == 0 and "[  PASSED  ] 2 tests" in probes.stdout
            check(passed, "the X11 probes' live tests pass on this display" +
                  ("" if passed else ":\n" + probes.stdout[-2000:]))
        finished = True
    finally:
        if (failures or not finished) and d.app:
            d.err.seek(0)
            print("hamlo's stderr:\n" + d.err.read()[-3000:])
        d.stop()
        if (finished and not failures) or stopped:
            shutil.rmtree(d.tmp, ignore_errors=True)
        else:
            print("files kept in %s" % d.tmp)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
