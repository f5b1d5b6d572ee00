#!/usr/bin/env python3
"""Figures of a running `fxhost view`, for a person to read (not a test): its memory over a long
drag, the most it holds of a huge request, requests per second beside slow clients, kept-alive
latency, and how long a Ctrl-C takes with many connections open.

    tools/view-probe.py build/release/bin/fxhost [MODULE]

Starts its own `fxhost view --port 0` (the built-in picture) and ends it."""
import os
import signal
import socket
import subprocess
import sys
import threading
import time


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class View:
    def __init__(self, fxhost, module):
        args = [fxhost, "view"] + ([module] if module else []) + ["--port", "0"]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        at = line.find("http://127.0.0.1:")
        if at < 0:
            sys.exit("view-probe: fxhost view did not start: " + line + self.process.stderr.read())
        self.port = int(line[at + 17:].split("/")[0])
        self.host = f"127.0.0.1:{self.port}"

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port))

    def request(self, method, path, body=b"", sock=None, close=True):
        own = sock is None
        sock = sock or self.connect()
        head = (f"{method} {path} HTTP/1.1\r\nHost: {self.host}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n")
        if close:
            head += "Connection: close\r\n"
        sock.sendall(head.encode() + b"\r\n" + body)
        answer = read_response(sock)
        if own:
            sock.close()
        return answer


def read_response(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def status(answer):
    return int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else -1


def memory_over_a_drag(view, events=20000):
    print(f"RSS over {events} drag events (kB):")
    keep = view.connect()
    view.request("POST", "/api/event", b'{"kind":"press","x":180,"y":90}', keep, close=False)
    print(f"  start {rss_kb(view.process.pid)}")
    for n in range(1, events + 1):
        body = f'{{"kind":"drag","x":{100 + n % 79},"y":{50 + n % 37}}}'.encode()
        if n % 50 == 0:  # the view ends a connection after 100 requests
            keep.close()
            keep = view.connect()
        view.request("POST", "/api/event", body, keep, close=False)
        if n % 5000 == 0:
            print(f"  after {n}: {rss_kb(view.process.pid)}")
    view.request("POST", "/api/event", b'{"kind":"release","x":120,"y":60}', keep)
    keep.close()
    print(f"  end {rss_kb(view.process.pid)}")


def huge_body(view, name, head, piece, most=1 << 30):
    sock = view.connect()
    sock.sendall(head.encode())
    sock.setblocking(False)
    sent = 0
    answer = b""
    peak = rss_kb(view.process.pid)
    while sent < most:
        try:
            answer += sock.recv(4096)
            if answer:
                break
        except BlockingIOError:
            pass
        try:
            sent += sock.send(piece)
        except BlockingIOError:
            time.sleep(0.001)
        except OSError:
            break
        peak = max(peak, rss_kb(view.process.pid)) if sent % (1 << 24) < len(piece) else peak
    sock.setblocking(True)
    sock.settimeout(5)
    try:
        while b"\r\n" not in answer:
            chunk = sock.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    sock.close()
    peak = max(peak, rss_kb(view.process.pid))
    print(f"  {name}: answer {status(answer)} after {sent} bytes sent; server RSS {peak} kB")


def largest_body(view):
    print("A 1 GB request body:")
    post = f"POST /api/event HTTP/1.1\r\nHost: {view.host}\r\nContent-Type: application/json\r\n"
    huge_body(view, "chunked", post + "Transfer-Encoding: chunked\r\n\r\n",
              b"10000\r\n" + b" " * 65536 + b"\r\n")
    huge_body(view, "announced", post + f"Content-Length: {1 << 30}\r\n\r\n", b" " * 65536)


def slow_clients(count, stop):
    sockets = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", PORT[0]))
            s.send(b"G")
            sockets.append(s)
        except OSError:
            pass
    while not stop.is_set():
        for s in sockets:
            try:
                s.send(b"E")
            except OSError:
                pass
        stop.wait(2.0)
    for s in sockets:
        s.close()


PORT = [0]


def throughput(view, slow, seconds=3.0):
    PORT[0] = view.port
    stop = threading.Event()
    trickle = threading.Thread(target=slow_clients, args=(slow, stop))
    trickle.start()
    time.sleep(0.5)
    done = 0
    failed = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        try:
            if status(view.request("GET", "/api/state")) == 200:
                done += 1
            else:
                failed += 1
        except OSError:
            failed += 1
    took = time.monotonic() - start
    stop.set()
    trickle.join()
    print(f"  with {slow} slow clients: {done / took:.0f} requests/s ({failed} not answered)")


def keep_alive_latency(view):
    sock = view.connect()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    times = []
    for _ in range(3):
        start = time.monotonic()
        view.request("GET", "/api/state", sock=sock, close=False)
        times.append((time.monotonic() - start) * 1000)
    sock.close()
    print("Kept-alive GET /api/state: " + ", ".join(f"{t:.2f} ms" for t in times))


def stop_with_open_connections(view, count=200):
    sockets = []
    for _ in range(count):
        try:
            s = view.connect()
            s.send(b"G")
            sockets.append(s)
        except OSError:
            pass
    time.sleep(0.5)
    start = time.monotonic()
    view.process.send_signal(signal.SIGINT)
    view.process.wait(timeout=30)
    took = time.monotonic() - start
    for s in sockets:
        s.close()
    print(f"Ctrl-C with {len(sockets)} open connections: stopped in {took * 1000:.0f} ms, "
          f"exit {view.process.returncode}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    fxhost = sys.argv[1]
    module = sys.argv[2] if len(sys.argv) > 2 else None
    view = View(fxhost, module)
    try:
        memory_over_a_drag(view)
        largest_body(view)
        print("GET /api/state, one connection each:")
        for slow in (14, 200):
            throughput(view, slow)
        keep_alive_latency(view)
        stop_with_open_connections(view)
    finally:
        if view.process.poll() is None:
            view.process.kill()
            view.process.wait()


if __name__ == "__main__":
    main()
