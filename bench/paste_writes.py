#!/usr/bin/env python3
"""What one paste makes the program write: /proc/<pid>/io write_bytes for a paste of 1,000
chat messages into a served library, and the share that goes to the database, the search index
and the rest (counted from the program's write calls with strace).

usage: paste_writes.py HAMLO [--items N] [--messages M]

--items fills the library first with N messages (pasted 1,000 at a time), as a user's library
would be; the paste measured comes after.
"""
import argparse
import collections
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import urllib.request

TOKEN = "paste-writes-bench"
WRITE = re.compile(r"^\d+\s+p?write(?:64|v|v2)?\(\d+<([^>]*)>.*\)\s+=\s+(\d+)$")


def chat(first, count):
    lines = []
    for i in range(first, first + count):
        lines.append(f"张三 2026-12-15 {i // 3600 % 24:02d}:{i // 60 % 60:02d}:{i % 60:02d}")
        lines.append(f"第{i}条消息：明天上午十点在三楼会议室讨论季度报告 report{i}")
    return "\n".join(lines)


class Server:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, HAMLO_TOKEN=TOKEN)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen([binary, "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("serving http://"):
            raise SystemExit(f"hamlo did not start: {line!r}")
        self.base = line.split()[1].split("/#")[0]

    def call(self, op, *args):
        request = urllib.request.Request(f"{self.base}/api/call/{op}",
                                         data=json.dumps(list(args)).encode(),
                                         headers={"X-Hamlo-Token": TOKEN}, method="POST")
        with urllib.request.urlopen(request, timeout=600) as response:
            return json.load(response)

    def written(self):
        with open(f"/proc/{self.proc.pid}/io") as io:
            for line in io:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=120)


def share(path):
    if "metadata.db" in path:
        return "database"
    if "/index/" in path:
        return "search index"
    return "other"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("hamlo")
    parser.add_argument("--items", type=int, default=0)
    parser.add_argument("--messages", type=int, default=1000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as home:
        server = Server(args.hamlo, home)
        try:
            for first in range(0, args.items, 1000):
                server.call("SavePastedText", chat(first, min(1000, args.items - first)))
            time.sleep(1)  # let background work settle
            trace = os.environ.get("PASTE_TRACE") or os.path.join(home, "trace")
            strace = subprocess.Popen(["strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                       "trace=write,pwrite64,writev,pwritev,pwritev2",
                                       "-p", str(server.proc.pid)])
            time.sleep(1)
            before = server.written()
            started = time.monotonic()
            ids = server.call("SavePastedText", chat(args.items, args.messages))
            seconds = time.monotonic() - started
            after = server.written()
            strace.send_signal(signal.SIGINT)
            strace.wait()
            if len(ids) != args.messages:
                raise SystemExit(f"the paste saved {len(ids)} messages, not {args.messages}")
        finally:
            server.stop()
        calls = collections.Counter()
        for line in open(trace, encoding="utf-8", errors="replace"):
            m = WRITE.match(line.strip())
            if m:
                calls[share(m.group(1))] += int(m.group(2))
        print(f"paste of {args.messages} messages into {args.items} items: {seconds:.2f} s")
        print(f"write_bytes {(after - before) / 1e6:.2f} MB")
        for name in ("database", "search index", "other"):
            print(f"  {name}: {calls[name] / 1e6:.2f} MB written")


if __name__ == "__main__":
    main()
