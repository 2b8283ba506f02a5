#!/usr/bin/env python3
"""Runs host programs for a Windows test program under wine, which can start a host
program but can neither wait for it, learn its exit code nor end it.

    host_bridge.py PORT_FILE TOKEN [IDLE_SECONDS]

Listens on 127.0.0.1 (a free port, written to PORT_FILE once it listens) for POST
requests carrying the token in the X-Bridge-Token header (any other request gets a
403). Arguments in a body are separated by NUL bytes. Each answer is a number on its
first line, then what belongs to it:

  /run     the body is the argument vector; X-Timeout-Ms a timeout in milliseconds.
           Runs the program with standard input empty and answers its exit code and
           its standard output (-1 when it could not be started or ran over its time).
  /spawn   the body is the file that takes the program's standard output (appended;
           empty: discarded), then the argument vector. Starts the program in the
           background, standard input empty, and answers its id (-1 when it could not
           be started).
  /ended   the body is an id: 1 when that program has ended (or is unknown), else 0.
  /stop    the body is an id: ends that program (SIGTERM, then SIGKILL when it still
           runs 5 s later), reaps it and answers 0.
  /ping    answers 0: the test program still lives.
  /quit    ends the bridge.

The bridge also ends IDLE_SECONDS (60 by default) after its last request, so that a
test program that dies leaves nothing running for long; whenever it ends, it ends
every program it started first.
"""
import http.server
import itertools
import os
import signal
import subprocess
import sys
import threading
import time

IDLE_SECONDS = 60
STOP_GRACE_SECONDS = 5


class Children:
    """The background programs started by /spawn, by id."""

    def __init__(self):
        self.lock = threading.Lock()
        self.running = {}
        self.ids = itertools.count(1)

    def spawn(self, output, argv):
        try:
            with open(output, "ab") if output else open(os.devnull, "wb") as out:
                child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out)
        except (OSError, ValueError):
            return -1
        with self.lock:
            child_id = next(self.ids)
            self.running[child_id] = child
        return child_id

    def ended(self, child_id):
        with self.lock:
            child = self.running.get(child_id)
        return child is None or child.poll() is not None

    def stop(self, child_id):
        with self.lock:
            child = self.running.pop(child_id, None)
        if child is not None:
            stop_all([child])

    def stop_every(self):
        with self.lock:
            children = list(self.running.values())
            self.running.clear()
        stop_all(children)


def stop_all(children):
    """SIGTERM to each, then SIGKILL to those still running after the grace; reaps."""
    for child in children:
        if child.poll() is None:
            child.terminate()
    deadline = time.monotonic() + STOP_GRACE_SECONDS
    for child in children:
        try:
            child.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def split_args(body):
    return [a.decode("utf-8", "surrogateescape") for a in body.split(b"\0")] if body else []


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.server.touched.set()
        self.answer(403, b"")

    def do_POST(self):
        self.server.touched.set()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.headers.get("X-Bridge-Token") != self.server.token:
            self.answer(403, b"")
            return
        children = self.server.children
        if self.path == "/quit":
            self.answer(200, b"")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        elif self.path == "/run":
            timeout = int(self.headers.get("X-Timeout-Ms", "120000")) / 1000.0
            try:
                done = subprocess.run(split_args(body), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      timeout=timeout)
                reply = b"%d\n" % done.returncode + done.stdout
            except (OSError, ValueError, subprocess.TimeoutExpired):
                reply = b"-1\n"
            self.answer(200, reply)
        elif self.path == "/spawn":
            args = split_args(body)
            child_id = children.spawn(args[0], args[1:]) if len(args) > 1 else -1
            self.answer(200, b"%d\n" % child_id)
        elif self.path in ("/ended", "/stop"):
            try:
                child_id = int(body)
            except ValueError:
                self.answer(400, b"")
                return
            if self.path == "/stop":
                children.stop(child_id)
                self.answer(200, b"0\n")
            else:
                self.answer(200, b"%d\n" % children.ended(child_id))
        elif self.path == "/ping":
            self.answer(200, b"0\n")
        else:
            self.answer(404, b"")


def main():
    port_file, token = sys.argv[1], sys.argv[2]
    idle_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else IDLE_SECONDS
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.token = token
    server.touched = threading.Event()
    server.children = Children()

    def watch_idle():
        while server.touched.wait(idle_seconds):
            server.touched.clear()
        server.shutdown()

    def on_signal(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    threading.Thread(target=watch_idle, daemon=True).start()
    # The port file appears whole: written beside, then renamed.
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    try:
        server.serve_forever()
    finally:
        server.children.stop_every()
        server.server_close()


if __name__ == "__main__":
    main()
