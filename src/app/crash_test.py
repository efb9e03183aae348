#!/usr/bin/env python3
"""Kills `hamlo --serve` with SIGKILL at random moments and checks what the next start finds.

Each round starts the program on the same library, begins one kind of work — 1,000-message
pastes, drops of 100 files with extraction running, an edit loop, a rebuild — and kills the
process at a random moment. Then it checks that the database passes its integrity check, that the
program starts again (so the index opens), that every id a call returned before the kill still
exists, and that every item the round may have touched is found by search without a rebuild.

usage: crash_test.py HAMLO [--kills N] [--seed S]
"""

import argparse
import http.client
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zipfile

TOKEN = "crash-test"
FIND_DEADLINE = 60  # seconds the start-up catch-up may take to make a round's items findable


def word(n):
    """A lowercase word unique to n: one search term whichever analyser reads it."""
    letters = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        letters = chr(ord("a") + r) + letters
    return "zz" + letters


class Server:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, HAMLO_TOKEN=TOKEN)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen([binary, "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("serving http://"):
            raise SystemExit(f"hamlo did not start: {line!r} {self.proc.stderr.read()}")
        self.base = line.split()[1].split("/#")[0]

    def call(self, op, *args, timeout=600):
        request = urllib.request.Request(f"{self.base}/api/call/{op}",
                                         data=json.dumps(list(args)).encode(),
                                         headers={"X-Hamlo-Token": TOKEN}, method="POST")
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.load(response)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        """Stops the program cleanly and returns what it logged."""
        self.proc.send_signal(signal.SIGTERM)
        log = self.proc.stderr.read()
        if self.proc.wait(timeout=60) != 0:
            raise SystemExit(f"hamlo exited {self.proc.returncode}: {log}")
        return log


class Library:
    """What the test knows: ids the program acknowledged and the word each item is found by."""

    def __init__(self, home):
        self.home = home
        self.db_path = os.path.join(home, ".hamlo", "metadata.db")
        self.acknowledged = set()
        self.edited = set()
        self.serial = 0
        self.lock = threading.Lock()

    def next_word(self):
        with self.lock:
            self.serial += 1
            return word(self.serial)

    def query(self, sql, *args):
        with sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True) as conn:
            return conn.execute(sql, args).fetchall()


def chat(library, messages):
    lines = []
    for i in range(messages):
        lines.append(f"张三 2026-12-15 10:{i // 60 % 60:02d}:{i % 60:02d}")
        lines.append(f"第{i}条 {library.next_word()} 消息")
    return "\n".join(lines)


def docx(path, text):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/content-types"><Default Extension="xml" ContentType="application/xml"/>'
                   '</Types>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
                   'wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>' + text +
                   "</w:t></w:r></w:p></w:body></w:document>")


def paste(server, library, stop):
    while not stop.is_set():
        ids = server.call("SavePastedText", chat(library, 1000))
        library.acknowledged.update(ids or [])


def drop(server, library, stop, folder):
    while not stop.is_set():
        paths = []
        for i in range(100):
            name = library.next_word()
            path = os.path.join(folder, f"{name}.docx" if i % 2 else f"{name}.txt")
            if i % 2:
                docx(path, f"文档 {name}")
            else:
                with open(path, "w") as f:
                    f.write(f"文本 {name}\n")
            paths.append(path)
        ids = server.call("SaveDroppedPaths", paths)
        library.acknowledged.update(ids or [])


def edit(server, library, stop):
    ids = sorted(library.acknowledged)[:200] or [server.call("CreateItem", "", "", "待改", 0, [], "")]
    n = 0
    while not stop.is_set():
        item_id = ids[n % len(ids)]
        library.edited.add(item_id)
        item = server.call("GetItem", item_id)
        # The item keeps the word it is found by; only the rest of the text changes.
        content = item["contentText"].split(" 改")[0] + f" 改{n}"
        server.call("SaveItemEdit", item_id, item["sender"], item["msgTime"], item["title"],
                    content, f"第{n}次", ["改过"])
        n += 1


def rebuild(server, library, stop):
    while not stop.is_set():
        server.call("RebuildIndex")


def run_and_kill(server, work, seconds):
    stop = threading.Event()
    errors = []

    def body():
        try:
            work(stop)
        except urllib.error.HTTPError as e:
            errors.append(f"{e}: {e.read().decode()}")
        except (urllib.error.URLError, ConnectionError, OSError, http.client.HTTPException):
            # The kill cut the call short, possibly between a reply's head and its body
            # (IncompleteRead): nothing was acknowledged.
            pass
        except Exception as e:  # noqa: BLE001 — reported below
            errors.append(e)

    thread = threading.Thread(target=body)
    thread.start()
    time.sleep(seconds)
    stop.set()
    server.kill()
    thread.join()
    if errors:
        raise SystemExit(f"call failed before the kill: {errors[0]!r}")


def findable(server, library, item_id):
    (title, content) = library.query("SELECT title, content_text FROM items WHERE id = ?",
                                     item_id)[0]
    terms = [t for t in (title + " " + content).split() if t.startswith("zz")]
    if not terms:
        return True  # not an item of this test
    hits = server.call("SearchItems", terms[0], "", 0, "", "", 50)
    return any(hit["item"]["id"] == item_id for hit in hits or [])


def check(binary, library, since_id):
    integrity = library.query("PRAGMA integrity_check")
    if integrity != [("ok",)]:
        raise SystemExit(f"integrity check: {integrity}")
    server = Server(binary, library.home)  # the index opens, or this fails
    try:
        present = {row[0] for row in library.query("SELECT id FROM items")}
        lost = library.acknowledged - present
        if lost:
            raise SystemExit(f"acknowledged items lost: {sorted(lost)[:10]}")
        at_risk = [row[0] for row in library.query("SELECT id FROM items WHERE id > ?", since_id)]
        at_risk += sorted(library.edited & present)
        library.edited.clear()
        deadline = time.monotonic() + FIND_DEADLINE
        while True:
            missing = [i for i in at_risk if not findable(server, library, i)]
            if not missing:
                return len(at_risk)
            if time.monotonic() > deadline:
                raise SystemExit(f"{len(missing)} saved items not found by search, e.g. {missing[:5]}")
            at_risk = missing
            time.sleep(0.5)
    finally:
        log = server.stop()
        for line in log.splitlines():
            if "caught up" in line:
                print("  " + line.split(" ", 2)[2], flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("hamlo")
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print(f"seed {args.seed}", flush=True)

    with tempfile.TemporaryDirectory(prefix="hamlo-crash-") as home:
        library = Library(home)
        folder = os.path.join(home, "drop")
        os.makedirs(folder)
        works = [("paste", lambda s, stop: paste(s, library, stop)),
                 ("drop", lambda s, stop: drop(s, library, stop, folder)),
                 ("edit", lambda s, stop: edit(s, library, stop)),
                 ("rebuild", lambda s, stop: rebuild(s, library, stop))]
        for round_no in range(args.kills):
            name, work = works[round_no % len(works)]
            server = Server(args.hamlo, home)
            since = library.query("SELECT COALESCE(MAX(id), 0) FROM items")[0][0]
            seconds = rng.uniform(0.05, 3.0)
            run_and_kill(server, lambda stop: work(server, stop), seconds)
            checked = check(args.hamlo, library, since)
            print(f"kill {round_no + 1}: {name} killed after {seconds:.2f} s; "
                  f"{len(library.acknowledged)} acknowledged, {checked} new items found",
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
