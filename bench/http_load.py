#!/usr/bin/env python3
"""Browser mode under hostile and bursty clients: how fast a Ping answers while

  - 200 connections sit on request heads they never finish,
  - 40 event streams are open,
  - 100 connections arrive at once (how many fail, and how long the last one waits),

and the program's peak memory while eight 60 MB files are uploaded in parallel.

    python3 bench/http_load.py [path/to/hamlo]

Starts the program on a throw-away HOME with `--serve --port 0`.
"""
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "bench-token"
HERE = os.path.dirname(os.path.abspath(__file__))


class Server:
    def __init__(self, binary):
        self.home = tempfile.mkdtemp(prefix="hamlo-http-load-")
        env = dict(os.environ, HOME=self.home, HAMLO_TOKEN=TOKEN)
        self.proc = subprocess.Popen([binary, "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line.split(":")[2].split("/")[0])
        self.host = f"127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def peak_rss_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def ping_ms(self, timeout=60):
        """One Ping on a fresh connection; milliseconds, or None when it failed."""
        started = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
            c.request("POST", "/api/call/Ping", body=b"[]",
                      headers={"X-Hamlo-Token": TOKEN, "Content-Type": "application/json"})
            ok = c.getresponse().read() == b'"pong"'
            c.close()
        except OSError:
            return None
        return (time.monotonic() - started) * 1000 if ok else None

    def raw(self, data):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        s.sendall(data)
        return s


def pings(server, n=20):
    times = [server.ping_ms() for _ in range(n)]
    good = [t for t in times if t is not None]
    if not good:
        return "no answer"
    failed = len(times) - len(good)
    return (f"median {statistics.median(good):.1f} ms, max {max(good):.1f} ms"
            + (f", {failed} failed" if failed else ""))


def slow_heads(server):
    conns = [server.raw(f"POST /api/call/Ping HTTP/1.1\r\nHost: {server.host}\r\n".encode())
             for _ in range(200)]
    result = pings(server)
    for c in conns:
        c.close()
    return result


def open_streams(server):
    conns = []
    for _ in range(40):
        conns.append(server.raw(
            f"GET /api/events?token={TOKEN} HTTP/1.1\r\nHost: {server.host}\r\n\r\n".encode()))
    time.sleep(0.5)
    result = pings(server, 5)
    for c in conns:
        c.close()
    return result


def burst(server, n=100):
    """n connections opened at the same moment, each sending a Ping."""
    request = (f"POST /api/call/Ping HTTP/1.1\r\nHost: {server.host}\r\nX-Hamlo-Token: {TOKEN}\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n").encode()
    gate = threading.Barrier(n)
    outcomes = [None] * n

    def one(i):
        gate.wait()
        started = time.monotonic()
        try:
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(request)
            data = b""
            while b'"pong"' not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            s.close()
            outcomes[i] = (time.monotonic() - started) * 1000 if b'"pong"' in data else "closed"
        except OSError as e:
            outcomes[i] = type(e).__name__

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times = [o for o in outcomes if isinstance(o, float)]
    failures = [o for o in outcomes if not isinstance(o, float)]
    text = f"{len(times)}/{n} answered"
    if times:
        text += f", slowest {max(times):.0f} ms"
    if failures:
        kinds = sorted(set(failures))
        text += f", failed: {', '.join(f'{failures.count(k)} {k}' for k in kinds)}"
    return text


def uploads(server, parallel=8, size=60_000_000):
    body = os.urandom(1 << 20) * (size >> 20)
    before = server.peak_rss_mb()
    statuses = []

    def one(i):
        c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=300)
        c.request("POST", f"/api/upload?name=big{i}.bin", body=body,
                  headers={"X-Hamlo-Token": TOKEN, "Content-Type": "application/octet-stream"})
        statuses.append(c.getresponse().status)
        c.close()

    started = time.monotonic()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.monotonic() - started
    return (f"{statuses.count(200)}/{parallel} stored in {seconds:.1f} s; peak RSS "
            f"{before:.0f} MB before, {server.peak_rss_mb():.0f} MB after")


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                             else os.path.join(HERE, "..", "build", "src", "hamlo"))
    print(binary)
    for name, run in [("Ping, quiet", pings), ("Ping, 200 slow heads open", slow_heads),
                      ("Ping, 40 event streams open", open_streams),
                      ("100 connections at once", burst),
                      ("8 parallel 60 MB uploads", uploads)]:
        server = Server(binary)  # each case on a fresh program: no case leaves another its debris
        try:
            print(f"  {name}: {run(server)}", flush=True)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
