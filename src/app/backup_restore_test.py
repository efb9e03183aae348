#!/usr/bin/env python3
"""Backs up a library while `hamlo --serve` keeps capturing, restores it into an empty home and
checks that every row and stored file came back and every item is found by search; kills backups
with SIGKILL at random moments and checks that no half archive ever carries the archive's name;
and feeds restore tampered and truncated archives, which must be refused with a clear message
and leave the library as it was.

usage: backup_restore_test.py HAMLO [--kills N] [--seed S]
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zipfile

TOKEN = "backup-test"
TABLES = {  # what must come back, row for row
    "items": "SELECT * FROM items ORDER BY id",
    "item_attachments": "SELECT * FROM item_attachments ORDER BY id",
    "tags": "SELECT * FROM tags ORDER BY id",
    "item_tags": "SELECT * FROM item_tags ORDER BY item_id, tag_id",
    "contacts": "SELECT * FROM contacts ORDER BY id",
    "nodes": "SELECT * FROM nodes ORDER BY id",
    "task_events": "SELECT * FROM task_events ORDER BY id",
}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def environment(home):
    env = dict(os.environ, HOME=home, HAMLO_TOKEN=TOKEN)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Server:
    def __init__(self, binary, home):
        self.proc = subprocess.Popen([binary, "--serve", "--port", "0"], env=environment(home),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("serving http://"):
            raise Failure(f"hamlo did not start: {line!r} {self.proc.stderr.read()}")
        self.base = line.split()[1].split("/#")[0]

    def call(self, op, *args):
        request = urllib.request.Request(f"{self.base}/api/call/{op}",
                                         data=json.dumps(list(args)).encode(), method="POST",
                                         headers={"X-Hamlo-Token": TOKEN})
        with urllib.request.urlopen(request, timeout=120) as response:
            return json.load(response)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        log = self.proc.stderr.read()
        expect(self.proc.wait(timeout=60) == 0, f"hamlo exited {self.proc.returncode}: {log}")


def run(binary, home, *args):
    return subprocess.run([binary, *args], env=environment(home), capture_output=True, text=True,
                          timeout=600)


def rows(db_path):
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30) as conn:
        return {table: conn.execute(sql).fetchall() for table, sql in TABLES.items()}


def word(n):
    return "zzw" + "".join(chr(ord("a") + int(d)) for d in str(n))


def fill(server, scratch):
    """Pastes, drops, tags and tasks; returns {item id: a word it is found by}."""
    words = {}
    for i in range(20):
        ids = server.call("SavePastedText", f"第{i}条摘录 仓鼠囤货 {word(i)}")
        words[ids[0]] = word(i)
    chat = "\n".join(f"张三 2026-11-05 14:{i:02d}:00\n聊天消息 {word(100 + i)}" for i in range(5))
    for n, item_id in enumerate(server.call("SavePastedText", chat)):
        words[item_id] = word(100 + n)
    paths = []
    for i in range(10):
        path = os.path.join(scratch, f"资料{i}.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"附件正文 {word(200 + i)}\n" + "填充" * 2000 * (i + 1))
        paths.append(path)
    for n, item_id in enumerate(server.call("SaveDroppedPaths", paths)):
        words[item_id] = word(200 + n)
    extra = os.path.join(scratch, "extra.md")
    with open(extra, "w") as f:
        f.write("extra attachment")
    first = sorted(words)[0]
    server.call("AddAttachments", first, [extra])
    for item_id in sorted(words)[:6]:
        server.call("SetItemTags", item_id, ["备份", f"标签{item_id % 3}"])
    for item_id in sorted(words)[6:10]:
        server.call("MarkAsTask", item_id, "2026-12-01T09:00:00+08:00", "high", "工作", "", "", "")
    server.call("CompleteTask", sorted(words)[6])
    return words


def paste_loop(server, stop, words):
    n = 1000
    while not stop.is_set():
        ids = server.call("SavePastedText", f"备份期间的粘贴 {word(n)}")
        words[ids[0]] = word(n)
        n += 1


def archive_rows(archive, scratch):
    path = os.path.join(scratch, "snapshot.db")
    with zipfile.ZipFile(archive) as z, open(path, "wb") as out:
        out.write(z.read("metadata.db"))
    return rows(path)


def round_trip(binary, scratch, args):
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    server = Server(binary, home)
    words = fill(server, scratch)
    stop = threading.Event()
    pasted = {}
    loop = threading.Thread(target=paste_loop, args=(server, stop, pasted))
    loop.start()
    time.sleep(0.3)
    before_backup = set(words) | set(pasted)
    archive = os.path.join(scratch, "hoard.zip")
    done = run(binary, home, "backup", archive)
    stop.set()
    loop.join()
    expect(done.returncode == 0, f"backup failed: {done.stderr}")
    expect(len(pasted) > 0, "no paste ran beside the backup")
    again = run(binary, home, "backup", archive)
    expect(again.returncode != 0 and "已存在" in again.stderr, f"existing archive: {again.stderr}")
    server.stop()

    saved = archive_rows(archive, scratch)
    backed_up = {row[0] for row in saved["items"]}
    expect(before_backup <= backed_up, f"items saved before the backup missing: "
                                       f"{sorted(before_backup - backed_up)[:5]}")
    expect(all(len(saved[t]) > 0 for t in TABLES), "a table of the library is empty")

    fresh = os.path.join(scratch, "fresh")
    os.makedirs(fresh)
    restored = run(binary, fresh, "restore", archive)
    expect(restored.returncode == 0, f"restore failed: {restored.stderr}")
    expect("搜索索引" in restored.stderr, f"no index progress shown: {restored.stderr}")
    expect(rows(os.path.join(fresh, ".hamlo", "metadata.db")) == saved,
           "the restored database differs from the backup's")
    for (stored,) in [(r[9],) for r in saved["items"] if r[9]] + \
                     [(r[3],) for r in saved["item_attachments"]]:
        with open(os.path.join(fresh, ".hamlo", stored), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        expect(digest in stored, f"stored file {stored} came back with other bytes")

    every = {**words, **pasted}
    server = Server(binary, fresh)
    for item_id in sorted(backed_up):
        hits = server.call("SearchItems", every[item_id], "", 0, "", "", 50) or []
        expect(any(h["item"]["id"] == item_id for h in hits),
               f"item {item_id} not found by {every[item_id]!r} after the restore")
    refused = run(binary, fresh, "restore", archive, "--force")
    expect(refused.returncode == 1 and "正在运行" in refused.stderr,
           f"restore under a running program: {refused.stderr}")
    server.stop()
    refused = run(binary, fresh, "restore", archive)
    expect(refused.returncode == 1 and "--force" in refused.stderr,
           f"restore over a library without --force: {refused.stderr}")
    print(f"round trip: {len(backed_up)} items ({len(pasted)} pasted during the backup)")
    return home, archive


def kills(binary, scratch, home, args, rng):
    # Bigger stored files, so that a backup lasts long enough to be cut.
    server = Server(binary, home)
    paths = []
    for i in range(40):
        path = os.path.join(scratch, f"big{i}.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(1 << 20))
        paths.append(path)
    server.call("SaveDroppedPaths", paths)
    start = time.monotonic()
    timed = os.path.join(scratch, "timed.zip")
    expect(run(binary, home, "backup", timed).returncode == 0, "backup failed")
    took = time.monotonic() - start
    for k in range(args.kills):
        archive = os.path.join(scratch, f"killed{k}.zip")
        proc = subprocess.Popen([binary, "backup", archive], env=environment(home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, took))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        if os.path.exists(archive):
            # Killed after the archive got its name: then it must be whole.
            target = os.path.join(scratch, f"killed-home{k}")
            os.makedirs(target)
            got = run(binary, target, "restore", archive)
            expect(got.returncode == 0, f"an archive a killed backup named is not whole: {got.stderr}")
    server.stop()
    print(f"kills: {args.kills} backups of {took:.2f}s killed")


def rewrite(archive, out, change):
    with zipfile.ZipFile(archive) as src, zipfile.ZipFile(out, "w") as dst:
        for info in src.infolist():
            data = change(info.filename, src.read(info.filename))
            if data is not None:
                dst.writestr(info, data)


def tampered(binary, scratch, home, archive):
    db = os.path.join(home, ".hamlo", "metadata.db")

    def state():
        names = sorted(os.listdir(home))
        with open(db, "rb") as f:
            return names, hashlib.sha256(f.read()).hexdigest()

    with zipfile.ZipFile(archive) as z:
        stored = next(n for n in z.namelist() if n.startswith("files/"))
    flip = lambda data: data[:-1] + bytes([data[-1] ^ 1])
    cases = {
        "a flipped byte in a stored file": lambda n, d: flip(d) if n == stored else d,
        "a flipped byte in the database": lambda n, d: flip(d) if n == "metadata.db" else d,
        "a stored file left out": lambda n, d: None if n == stored else d,
    }
    before = state()
    for what, change in cases.items():
        bad = os.path.join(scratch, "bad.zip")
        rewrite(archive, bad, change)
        got = run(binary, home, "restore", bad, "--force")
        expect(got.returncode == 1 and "备份文件无法使用" in got.stderr,
               f"{what}: not refused clearly: {got.returncode} {got.stderr}")
        expect(state() == before, f"{what}: the library changed")
    cut = os.path.join(scratch, "cut.zip")
    with open(archive, "rb") as f, open(cut, "wb") as out:
        out.write(f.read()[: os.path.getsize(archive) * 2 // 3])
    got = run(binary, home, "restore", cut, "--force")
    expect(got.returncode == 1 and "备份文件无法使用" in got.stderr, f"truncated: {got.stderr}")
    expect(state() == before, "truncated: the library changed")
    print(f"tampered: {len(cases) + 1} archives refused")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    scratch = tempfile.mkdtemp(prefix="hamlo-backup-")
    try:
        home, archive = round_trip(args.binary, scratch, args)
        tampered(args.binary, scratch, home, archive)
        kills(args.binary, scratch, home, args, rng)
    except Failure as e:
        print(f"FAIL (seed {seed}): {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
