#!/usr/bin/env python3
"""Drives `hamlo --serve` with the input users throw at it and the storage faults they run into.

Each case ends with the call answered (no hang) by a sensible success or by an error whose text
says in Chinese what happened, the items saved before still there (read back over HTTP and from
the database file), and the program still serving:

  big-paste     a 20 MB paste
  many-files    10,000 files in one drop, from the desktop and through a browser's uploads
  odd-names     file names with line breaks, quotes, "..", 255 bytes, a 200-byte extension,
                shell syntax, and (through the browser's upload) invalid UTF-8 bytes
  read-only     the database file or the index folder read-only at start, the index and the
                file store made read-only while the program runs
  full-disk     the storage root on a small tmpfs that fills up

Read-only folders and the full disk need mounts (root, or a user namespace that allows them):
without them those cases are skipped with a message.

usage: bad_input_test.py HAMLO [--files N] [--only CASE ...]
"""

import argparse
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

TOKEN = "bad-input-test"
CALL_TIMEOUT = 300  # seconds; a call that takes longer counts as a hang


def has_han(text):
    return any("\u4e00" <= ch <= "\u9fff" for ch in text)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Server:
    """One run of the program on a home folder; start() returns None when it exits instead."""

    def __init__(self, binary, home):
        self.binary = binary
        self.home = home
        self.proc = None
        self.base = None

    def start(self):
        env = dict(os.environ, HOME=self.home, HAMLO_TOKEN=TOKEN)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([self.binary, "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("serving http://"):
            return None
        self.base = line.split()[1].split("/#")[0]
        return self

    def exit_status(self):
        """For a start that failed: the exit status and what it logged."""
        log = self.proc.stderr.read()
        return self.proc.wait(timeout=60), log

    def request(self, path, body, content_type="application/json"):
        request = urllib.request.Request(f"{self.base}{path}", data=body, method="POST",
                                         headers={"X-Hamlo-Token": TOKEN,
                                                  "Content-Type": content_type})
        try:
            with urllib.request.urlopen(request, timeout=CALL_TIMEOUT) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def call(self, op, *args):
        """The result of a call that must succeed."""
        status, body = self.request(f"/api/call/{op}", json.dumps(list(args)).encode())
        expect(status == 200, f"{op} failed with {status}: {body}")
        return body

    def refused(self, op, *args, status=400):
        """The error text of a call that must fail."""
        got, body = self.request(f"/api/call/{op}", json.dumps(list(args)).encode())
        expect(got == status, f"{op} answered {got} where {status} was due: {str(body)[:300]}")
        return body["error"]

    def upload(self, name_bytes, content):
        query = urllib.parse.quote_from_bytes(name_bytes, safe="")
        return self.request(f"/api/upload?name={query}", content, "application/octet-stream")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        log = self.proc.stderr.read()
        status = self.proc.wait(timeout=60)
        expect(status == 0, f"hamlo exited {status} on SIGTERM: {log}")
        return log


def serve(binary, home):
    """A running program on `home`, or a failure that says why it did not start."""
    server = Server(binary, home)
    if server.start() is None:
        status, log = server.exit_status()
        raise Failure(f"hamlo did not start (exit status {status}): {log}")
    return server


def clear(text, *phrases):
    """An error the page can show as it is: Chinese, and saying what happened."""
    expect(has_han(text), f"error text is not for a user: {text!r}")
    for phrase in phrases:
        expect(phrase in text, f"error text lacks {phrase!r}: {text!r}")
    return text


class Library:
    """The database file, read behind the program's back."""

    def __init__(self, home):
        self.path = os.path.join(home, ".hamlo", "metadata.db")

    def query(self, sql, *args):
        with sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, timeout=30) as conn:
            return conn.execute(sql, args).fetchall()

    def ids(self):
        return {row[0] for row in self.query("SELECT id FROM items")}

    def check(self, saved):
        expect(self.query("PRAGMA integrity_check") == [("ok",)], "database integrity check failed")
        lost = set(saved) - self.ids()
        expect(not lost, f"saved items lost: {sorted(lost)[:10]}")


def found(server, word, item_id):
    hits = server.call("SearchItems", word, "", 0, "", "", 50) or []
    return any(hit["item"]["id"] == item_id for hit in hits)


def wait_found(server, word, item_id, seconds=60):
    deadline = time.monotonic() + seconds
    while not found(server, word, item_id):
        expect(time.monotonic() < deadline, f"item {item_id} not found by {word!r}")
        time.sleep(0.2)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# ---- mounts ----

def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def mounts_allowed(scratch):
    probe = os.path.join(scratch, "mount-probe")
    os.makedirs(probe, exist_ok=True)
    try:
        run("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe)
    except (OSError, subprocess.CalledProcessError) as e:
        return f"{e}"
    run("umount", probe)
    return None


class ReadOnly:
    """`path` (a file or a folder) read-only through a bind mount over itself, until exit."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        run("mount", "--bind", self.path, self.path)
        try:
            run("mount", "-o", "remount,ro,bind", self.path)
        except Exception:
            run("umount", self.path)
            raise
        return self

    def __exit__(self, *exc):
        # Lazily: the running program may still hold files open below the mount.
        run("umount", "-l", self.path)


# ---- cases ----

def big_paste(binary, scratch, args):
    home = os.path.join(scratch, "big-paste")
    server = serve(binary, home)
    library = Library(home)
    try:
        first = server.call("SavePastedText", "粘贴之前的内容 zzbefore")
        # A log or a long document: 20 MB of lines, found by words at its start and its end.
        line = "2026-12-15 10:00:00 服务器连接超时，正在重试 retry connection timeout\n"
        body = "zzhead " + line * (20 * 1024 * 1024 // len(line.encode())) + "zztail"
        started = time.monotonic()
        ids = server.call("SavePastedText", body)
        seconds = time.monotonic() - started
        expect(ids and len(ids) == 1, f"a plain 20 MB paste is one item, got {ids}")
        item = server.call("GetItem", ids[0])
        expect(item["contentText"] == body.strip(), "the 20 MB text did not come back whole")
        wait_found(server, "zzhead", ids[0])
        wait_found(server, "zztail", ids[0])
        print(f"  20 MB paste saved in {seconds:.1f} s", flush=True)

        expect(server.call("Ping") == "pong", "not serving after the paste")
        library.check(first + ids)
    finally:
        server.stop()


def many_files(binary, scratch, args):
    home = os.path.join(scratch, "many-files")
    folder = os.path.join(scratch, "many-files-drop")
    os.makedirs(folder)
    server = serve(binary, home)
    library = Library(home)
    try:
        paths = []
        for i in range(args.files):
            path = os.path.join(folder, f"文件{i:05d}.txt")
            write(path, f"第{i}个文件 zzfile{i}\n")
            paths.append(path)
        started = time.monotonic()
        ids = server.call("SaveDroppedPaths", paths)
        seconds = time.monotonic() - started
        print(f"  {len(paths)} files dropped in {seconds:.1f} s", flush=True)
        expect(ids and len(ids) == len(paths), f"{len(ids or [])} of {len(paths)} files captured")
        library.check(ids)
        expect(library.query("SELECT COUNT(*) FROM item_attachments")[0][0] == len(paths),
               "not every file has its stored copy")
        last = len(paths) - 1
        wait_found(server, f"{last:05d}", ids[last])
        started = time.monotonic()
        wait_found(server, f"zzfile{last}", ids[last], seconds=600)
        print(f"  their text extracted and searchable {time.monotonic() - started:.1f} s later",
              flush=True)
        expect(server.call("Ping") == "pong", "not serving after the drop")

        # The same drop in a browser: the page uploads each file, then hands over the paths.
        started = time.monotonic()
        uploaded = []
        for i in range(args.files):
            status, answer = server.upload(f"上传{i:05d}.txt".encode(),
                                           f"上传的第{i}个文件 zzup{i}\n".encode())
            expect(status == 200, f"upload {i} answered {status}: {answer}")
            uploaded.append(answer["path"])
        upload_seconds = time.monotonic() - started
        started = time.monotonic()
        up_ids = server.call("SaveDroppedPaths", uploaded)
        expect(up_ids and len(up_ids) == len(uploaded), f"{len(up_ids or [])} uploads captured")
        print(f"  the same through a browser: uploads {upload_seconds:.1f} s, "
              f"drop {time.monotonic() - started:.1f} s", flush=True)
        library.check(ids + up_ids)
    finally:
        server.stop()


ODD_NAMES = [
    # (file name, the title it is captured with, a word that finds it: its text's when read)
    ("换行\n第二行.txt", "换行\n第二行", "zzodd0"),
    ('quote"d \'name\'.txt', 'quote"d \'name\'', "zzodd1"),
    ("...txt", "..", "zzodd2"),
    ("x" * 251 + ".txt", "x" * 251, "zzodd3"),  # 255 bytes, the longest a name can be
    ("long." + "e" * 200, "long", "long"),  # hash and extension too long for a name together
    ("-rf --help.txt", "-rf --help", "zzodd5"),
    ("$(touch pwned); `id`.txt", "$(touch pwned); `id`", "zzodd6"),
    ("tab\tand 空格 .txt", "tab\tand 空格 ", "zzodd7"),
    ("émoji 😀.txt", "émoji 😀", "zzodd8"),
]


def odd_names(binary, scratch, args):
    home = os.path.join(scratch, "odd-names")
    folder = os.path.join(scratch, "odd-names-drop")
    os.makedirs(os.path.join(folder, "sub"))
    server = serve(binary, home)
    library = Library(home)
    try:
        paths = []
        for i, (name, _, _) in enumerate(ODD_NAMES):
            paths.append(os.path.join(folder, name))
            write(paths[-1], f"奇怪的名字 zzodd{i}\n")
        # A folder, its parent written with "..", and a missing file are skipped.
        skipped = [os.path.join(folder, "sub"), os.path.join(folder, "sub", ".."),
                   os.path.join(folder, "missing.txt")]
        ids = server.call("SaveDroppedPaths", skipped[:2] + paths + skipped[2:])
        expect(ids and len(ids) == len(paths), f"expected {len(paths)} items, got {ids}")
        for i, ((name, title, word), item_id) in enumerate(zip(ODD_NAMES, ids)):
            item = server.call("GetItem", item_id)
            expect(item["title"] == title, f"{name!r} captured as {item['title']!r}")
            expect(item["sourcePath"] == paths[i], f"{name!r} source {item['sourcePath']!r}")
            attachments = server.call("ListAttachments", item_id)
            expect([a["filename"] for a in attachments] == [name],
                   f"{name!r} attached as {[a['filename'] for a in attachments]}")
            wait_found(server, word, item_id)
        expect(not os.path.exists(os.path.join(home, "pwned")) and not os.path.exists("pwned"),
               "a file name ran as a command")

        # A browser sends the name of a dropped file with the upload; on Linux that name may
        # hold bytes that are not UTF-8, and it may try to climb out of the upload folder.
        uploaded = []
        for i, name in enumerate([b"bad\xff\xfe name.txt", b"../../escape.txt",
                                  b"\xe6\x8a\xa5\xe5.txt"]):
            status, answer = server.upload(name, f"上传的文件 zzup{i}\n".encode())
            expect(status == 200, f"upload of {name!r} answered {status}: {answer}")
            path = answer["path"]
            expect(os.path.isfile(path), f"upload of {name!r} gave {path!r}, which is no file")
            expect(os.path.dirname(os.path.dirname(path)) ==
                   os.path.join(home, ".hamlo", "uploads"), f"upload of {name!r} went to {path!r}")
            uploaded.append(path)
        up_ids = server.call("SaveDroppedPaths", uploaded)
        expect(up_ids and len(up_ids) == len(uploaded), f"uploads captured as {up_ids}")
        for i, item_id in enumerate(up_ids):
            wait_found(server, f"zzup{i}", item_id)
        library.check(ids + up_ids)
    finally:
        server.stop()


def read_only(binary, scratch, args):
    home = os.path.join(scratch, "read-only")
    root = os.path.join(home, ".hamlo")
    library = Library(home)
    server = serve(binary, home)
    saved = server.call("SavePastedText", "只读之前 zzbeforero")
    server.stop()

    # At start: the program refuses to run with a message that says why, and touches nothing.
    for name in ("metadata.db", "index"):
        with ReadOnly(os.path.join(root, name)):
            failed = Server(binary, home)
            expect(failed.start() is None, f"started with {name} read-only")
            status, log = failed.exit_status()
            expect(status == 1, f"exit status {status} with {name} read-only")
            clear(log, "只读", name)
            expect("另一个进程" not in log, f"read-only {name} blamed on another process")
        library.check(saved)

    # While it runs: the file store, then the index, become read-only.
    folder = os.path.join(scratch, "read-only-drop")
    os.makedirs(folder)
    write(os.path.join(folder, "a.txt"), "只读时拖入 zzrofile\n")
    server = serve(binary, home)
    try:
        with ReadOnly(os.path.join(root, "files")):
            text = clear(server.refused("SaveDroppedPaths", [os.path.join(folder, "a.txt")]),
                         "只读")
            expect("已存入" not in text, f"nothing was saved, yet: {text}")
            expect(library.ids() == set(saved), "a file that could not be kept left an item")
            saved += server.call("SavePastedText", "文件夹只读时粘贴 zzropaste")
        dropped = server.call("SaveDroppedPaths", [os.path.join(folder, "a.txt")])
        expect(dropped and len(dropped) == 1, f"the drop after the fault captured {dropped}")
        saved += dropped
        wait_found(server, "zzrofile", dropped[0])

        # The database took the paste, so the call says it was saved: a failure would make the
        # user paste it a second time. The index catches up once it takes writes again,
        # without a restart.
        with ReadOnly(os.path.join(root, "index")):
            pasted = server.call("SavePastedText", "索引只读时粘贴 zzroindex")
            expect(pasted and len(pasted) == 1, f"the paste the index refused answered {pasted}")
            expect(server.call("Ping") == "pong", "not serving with a read-only index")
        after = library.ids() - set(saved)
        expect(after == set(pasted),
               f"the paste the index refused is not in the database once: {after}")
        saved += pasted
        wait_found(server, "zzroindex", pasted[0])
    finally:
        server.stop()
    library.check(saved)
    server = serve(binary, home)
    try:
        for word, item_id in [("zzbeforero", saved[0]), ("zzroindex", saved[-1])]:
            wait_found(server, word, item_id)
    finally:
        server.stop()


def full_disk(binary, scratch, args):
    mount = os.path.join(scratch, "full-disk")
    os.makedirs(mount)
    run("mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", mount)
    try:
        full_disk_on(binary, mount, scratch)
    finally:
        run("umount", "-l", mount)


def fill(folder):
    """Takes every free byte of the file system holding `folder`; returns the filler's path."""
    path = os.path.join(folder, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        for size in (1 << 20, 4096, 1):  # what the larger writes left, too
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)
    return path


def full_disk_on(binary, mount, scratch):
    home = os.path.join(mount, "home")
    os.makedirs(home)
    library = Library(home)
    big = os.path.join(scratch, "full-disk-big.bin")  # dropped from elsewhere: a 2 MB file
    write(big, os.urandom(2 * 1024 * 1024))
    server = serve(binary, home)
    filler = None
    try:
        saved = server.call("SavePastedText", "满盘之前 zzbeforefull")
        small = os.path.join(home, "kept.txt")
        write(small, "满盘之前的文件 zzfilefull\n")
        saved += server.call("SaveDroppedPaths", [small])
        wait_found(server, "zzfilefull", saved[-1])
        note = server.call("CreateItem", "", "", "满盘之前的笔记 zznotefull", 1, [], "")
        saved.append(note)

        filler = fill(home)
        attempts = [
            ("SavePastedText", ["满盘时粘贴 " * 20000]),
            ("SavePastedText", ["张三 2026-12-15 10:00:00\n一\n李四 2026-12-15 10:01:00\n二"]),
            ("SaveDroppedPaths", [[big]]),
            ("CreateItem", ["", "", "满盘时的笔记 " * 20000, 1, [], ""]),
            ("SaveItemEdit", [note, "", "", "", "满盘时改写 " * 20000, "", ["标签"]]),
        ]
        for op, call_args in attempts:
            clear(server.refused(op, *call_args), "磁盘空间已满")
        status, answer = server.upload(b"big.bin", os.urandom(2 * 1024 * 1024))
        expect(status == 400, f"an upload to a full disk answered {status}")
        clear(answer["error"], "磁盘空间已满")
        expect(server.call("Ping") == "pong", "not serving on a full disk")
        expect(server.call("GetItem", note)["contentText"] == "满盘之前的笔记 zznotefull",
               "the note was changed by an edit that failed")
        library.check(saved)
        for word, item_id in [("zzbeforefull", saved[0]), ("zzfilefull", saved[1])]:
            expect(found(server, word, item_id), f"{word} not found on a full disk")
        server.stop()

        # A start on the full disk, then room again: nothing is lost and capture works.
        server = serve(binary, home)
        os.remove(filler)
        filler = None
        server.stop()
        server = serve(binary, home)
        more = server.call("SavePastedText", "腾出空间之后 zzafterfull")
        wait_found(server, "zzafterfull", more[0])
        wait_found(server, "zzbeforefull", saved[0])
        library.check(saved + more)
    finally:
        if server.proc.poll() is None:
            server.stop()
        if filler:
            os.remove(filler)


CASES = {
    "big-paste": (big_paste, False),
    "many-files": (many_files, False),
    "odd-names": (odd_names, False),
    "read-only": (read_only, True),
    "full-disk": (full_disk, True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("hamlo")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--only", nargs="*", choices=sorted(CASES))
    args = parser.parse_args()
    binary = os.path.abspath(args.hamlo)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="hamlo-bad-input-") as scratch:
        no_mounts = mounts_allowed(scratch)
        for name, (case, needs_mounts) in CASES.items():
            if args.only and name not in args.only:
                continue
            if needs_mounts and no_mounts:
                print(f"{name}: skipped, mounting is not permitted here ({no_mounts})", flush=True)
                continue
            started = time.monotonic()
            try:
                case(binary, scratch, args)
                print(f"{name}: ok ({time.monotonic() - started:.1f} s)", flush=True)
            except Failure as e:
                failures += 1
                print(f"{name}: FAILED: {e}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
