#!/usr/bin/env python3
"""Runs host programs for a Windows test program under wine, which can start a host
program but cannot wait for it or learn its exit code.

    host_bridge.py PORT_FILE TOKEN

Listens on 127.0.0.1 (a free port, written to PORT_FILE once it listens) for
POST /run requests carrying the token in the X-Bridge-Token header, a timeout in
milliseconds in X-Timeout-Ms, and the argument vector as its body (arguments
separated by NUL bytes). It runs the program with standard input empty and answers
"<exit code>\\n" and the program's standard output (-1 when it could not be started
or ran over its time). POST /quit ends it; so does a minute without a request, so
that a test program that dies leaves nothing running for long.
"""
import http.server
import os
import subprocess
import sys
import threading

IDLE_SECONDS = 60


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.server.touched.set()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.headers.get("X-Bridge-Token") != self.server.token:
            self.answer(403, b"")
            return
        if self.path == "/quit":
            self.answer(200, b"")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return
        if self.path != "/run":
            self.answer(404, b"")
            return
        argv = [a.decode("utf-8", "surrogateescape") for a in body.split(b"\0")] if body else []
        timeout = int(self.headers.get("X-Timeout-Ms", "120000")) / 1000.0
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=timeout)
            reply = b"%d\n" % done.returncode + done.stdout
        except (OSError, ValueError, subprocess.TimeoutExpired):
            reply = b"-1\n"
        self.answer(200, reply)


def main():
    port_file, token = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.token = token
    server.touched = threading.Event()

    def watch_idle():
        while server.touched.wait(IDLE_SECONDS):
            server.touched.clear()
        server.shutdown()

    threading.Thread(target=watch_idle, daemon=True).start()
    # The port file appears whole: written beside, then renamed.
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
