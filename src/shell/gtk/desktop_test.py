#!/usr/bin/env python3
"""The desktop window end to end: the real hamlo on a private Xvfb (1920 x 1080) with a fresh
HOME, driven through the page by the test-control socket (HAMLO_TEST_CONTROL), placed and
measured with xdotool, photographed with xwd (PNGs left in $HAMLO_ARTEFACTS or the temp dir).

    desktop_test.py <path to hamlo>
"""
import json, os, shutil, socket, sqlite3, struct, subprocess, sys, tempfile, time, zlib

HAMLO = os.path.abspath(sys.argv[1])
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def instance_name(home):
    h = 1469598103934665603
    for b in home.encode():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "\0hamlo-%d-%016x" % (os.getuid(), h)


class Desktop:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="hamlo-desktop-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.display = ":%d" % (400 + os.getpid() % 500)
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                        HAMLO_TEST_CONTROL="1", TZ="Asia/Shanghai")
        self.env.pop("WAYLAND_DISPLAY", None)
        deadline = time.time() + 10
        while not os.path.exists("/tmp/.X11-unix/X" + self.display[1:]):
            if time.time() > deadline:
                raise SystemExit("Xvfb did not start")
            time.sleep(0.05)
        self.app = None

    def start(self):
        self.err = open(os.path.join(self.tmp, "stderr.txt"), "w+")
        self.app = subprocess.Popen([HAMLO], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=self.err)
        self.window = None
        deadline = time.time() + 30
        while time.time() < deadline and not self.window:
            out = subprocess.run(["xdotool", "search", "--name", "窖窖"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            self.window = out[0] if out else None
            time.sleep(0.1)
        # The page answers once it has loaded.
        while time.time() < deadline:
            try:
                if self.js("return typeof window.webkit.messageHandlers.hamlo") == "object":
                    return
            except OSError:
                pass
            time.sleep(0.1)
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

    def geometry(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", self.window], env=self.env,
                             capture_output=True, text=True).stdout
        pos = out.split("Position: ")[1].split(" ")[0].split(",")
        size = out.split("Geometry: ")[1].split()[0].split("x")
        return (int(pos[0]), int(pos[1]), int(size[0]), int(size[1]))

    def wait_geometry(self, want, seconds=5):
        deadline = time.time() + seconds
        got = self.geometry()
        while got != want and time.time() < deadline:
            time.sleep(0.05)
            got = self.geometry()
        return got

    def screenshot(self, name, box):
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                             capture_output=True).stdout
        path = os.path.join(os.environ.get("HAMLO_ARTEFACTS", self.tmp), name + ".png")
        write_png(path, xwd, box)
        print("     screenshot", path)

    def settings(self):
        db = sqlite3.connect(os.path.join(self.home, ".hamlo", "metadata.db"))
        rows = dict(db.execute("SELECT key, value FROM settings").fetchall())
        db.close()
        return rows

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            self.app.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)


def write_png(path, xwd, box):
    """A crop of a 24-bit-depth, 32-bit-pixel ZPixmap xwd dump of the root window."""
    header = struct.unpack(">25I", xwd[:100])
    header_size, width, height = header[0], header[4], header[5]
    bytes_per_line, ncolors = header[12], header[19]
    pixels = xwd[header_size + ncolors * 12:]
    x0, y0, w, h = box
    rows = b""
    for y in range(y0, y0 + h):
        line = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        rows += b"\0" + b"".join(bytes((line[4 * x + 2], line[4 * x + 1], line[4 * x]))
                                 for x in range(x0, x0 + w))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main():
    d = Desktop()
    try:
        d.start()
        check(d.wait_geometry((1848, 344, 48, 48)) == (1848, 344, 48, 48),
              "first start: the bar is 48x48 at 1848,344 (got %s)" % (d.geometry(),))
        time.sleep(1)
        d.screenshot("bar", (1848 - 24, 344 - 24, 96, 96))
        check(d.call("Ping") == "pong", "Ping round trip through the page")

        d.call("ExpandWindow")
        check(d.wait_geometry((640, 280, 1280, 800)) == (640, 280, 1280, 800),
              "expand: 1280x800 at 640,280 (got %s)" % (d.geometry(),))
        time.sleep(1.5)
        d.screenshot("expanded", (640, 280, 1280, 800))

        d.call("CollapseWindow")
        check(d.wait_geometry((1848, 344, 48, 48)) == (1848, 344, 48, 48),
              "collapse: back to the bar (got %s)" % (d.geometry(),))
        s = d.settings()
        check(s.get("manager_pos") == "640,280" and s.get("manager_size") == "1280,800",
              "collapse saved manager_pos and manager_size (%s)" % s)

        chat = "张三 2024/5/1 10:00:01\n第一条消息\n李四 2024/5/1 10:00:05\n第二条消息\n"
        ids = d.call("SavePastedText", chat)
        check(isinstance(ids, list) and len(ids) == 2, "pasted chat text: two messages (%s)" % ids)

        second = subprocess.run([HAMLO], env=d.env, capture_output=True, timeout=30)
        check(second.returncode == 0 and d.app.poll() is None,
              "a second start hands over and exits 0; the first keeps running")

        try:  # the window may be gone before the answer is written
            d.js("window.webkit.messageHandlers.hamlo.postMessage({op: '@quit', args: []}); "
                 "return null")
        except (OSError, ValueError):
            pass
        d.app.wait(20)
        check(d.app.returncode == 0, "close in bar mode ends the program (%s)" % d.app.returncode)
        check(d.settings().get("bar_pos") == "1848,344", "close in bar mode saved bar_pos")
        d.err.seek(0)
        err = d.err.read()
        check(err.strip() == "", "stderr of the run is clean: %r" % err[:500])
    finally:
        d.stop()
        if not failures and not os.environ.get("HAMLO_ARTEFACTS"):
            shutil.rmtree(d.tmp, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
