#!/usr/bin/env python3
"""A small scripted HTTP/1.1 server for tests that need faults nginx cannot make.

Usage: scripted_server.py ROUTES.json REQUEST_LOG [--port N]

Listens on 127.0.0.1 (port 0 = a free port chosen by the system) and prints
"PORT <n>" as its first line on stdout. Stops on SIGTERM or SIGINT.

ROUTES.json maps a path (without the query; as sent, or percent-decoded) to a route:
  {
    "status": 200,                 # default 200
    "body": "text",                # or "body_base64": "..."
    "body_size": 1000,             # instead of a body: this many bytes of a
                                   # repeating pattern (for big files)
    "headers": {"X-A": "b"},       # extra response headers
    "mode": "normal",              # normal | no-length | lie-length | drip |
                                   # reset | redirect | hang | endless | ranges
    "lie_extra": 100,              # lie-length: announced bytes beyond the body
    "announce_length": 10000,      # endless: the Content-Length to announce
                                   # (default none, and the connection closes)
    "endless_limit": 1000000,      # endless: stop after this many bytes (default
                                   # 256 MiB, so that a client that never stops
                                   # reading still sees the body end)
    "drip_interval": 1.5,          # drip: seconds between pieces
    "drip_bytes": 1,               # drip: bytes of each piece (default 1)
    "reset_after": 10,             # reset: body bytes sent before the reset
    "location": "/other",          # redirect: the target (status default 302)
    "etag": "\"v1\"",              # ranges: the entity tag (none by default)
    "last_modified": "...",        # ranges: the Last-Modified date (none by default)
    "cuts": [0.3, 0.6],            # ranges: the n-th GET of the path stops once the
                                   # body has been sent up to cuts[n] of its length
                                   # (GETs past the list are served to the end)
    "cut_action": "reset",         # ranges: reset (default) or hang at a cut
    "change_after": 2,             # ranges: from the GET with this index on (0-based)
                                   # the body and its validators are different
    "ignore_if_range": true,       # ranges: serve the range even when If-Range names
                                   # another version
    "partial": {...},              # ranges: what a 206 claims and sends instead of
                                   # the truth; each key optional:
                                   #   "first", "last", "total": Content-Range's
                                   #   numbers (the body starts at "first");
                                   #   "length": Content-Length (null: none, and the
                                   #   connection closes after the body);
                                   #   "body": body bytes sent (default: the length,
                                   #   else last-first+1);
                                   #   "etag", "last_modified": the validators sent
                                   #   (null: none)
    "fail_first": 1,               # normal: the first N GETs of the path (with any
                                   # query) get a 503 "busy" instead
    "damage_first": 1,             # normal: the N GETs after those send the body with
                                   # its middle byte inverted (same length)
    "delay": 0.05,                 # seconds before the response is sent (any mode;
                                   # a round trip of a distant server)
    "methods": {"POST": {...}}     # a route used instead for that method
  }
A path "*" is the fallback for any path not listed; without it an unknown path
gets a 404 with the body "not found".

Every request is appended to REQUEST_LOG as one JSON line:
  {"method", "path" (with the query), "headers" {name: value}, "body" (base64)}
The "ranges" mode serves byte ranges ("Range: bytes=N-", with If-Range) and
appends the body bytes it sent to REQUEST_LOG.served, one JSON line per response:
  {"path" (without the query), "status", "start", "bytes"}
A line {"path", "open": true} comes first, when the response begins, so that a
reader can wait for the responses still being sent.
"""
import base64
import http.server
import json
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse


def load_routes(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ScriptedServer/1.0"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            try:
                n = int(length)
            except ValueError:
                n = 0
            return self.rfile.read(n) if n > 0 else b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                line = self.rfile.readline()
                size = int(line.strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return data
        return b""

    def _log_request(self, body):
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": base64.b64encode(body).decode("ascii"),
        }
        line = json.dumps(record) + "\n"
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(line)

    def _route(self):
        path = self.path.split("?", 1)[0]
        routes = self.server.routes
        route = routes.get(path)
        if route is None:
            route = routes.get(urllib.parse.unquote(path))
        if route is None:
            route = routes.get("*")
        if route is None:
            return {"status": 404, "body": "not found"}
        methods = route.get("methods")
        if methods and self.command in methods:
            return methods[self.command]
        return route

    def _fault_of(self, route, status, body):
        path = urllib.parse.unquote(self.path.split("?", 1)[0])
        with self.server.log_lock:
            index = self.server.gets.get(path, 0)
            if self.command == "GET":
                self.server.gets[path] = index + 1
        failing = int(route.get("fail_first", 0))
        if index < failing:
            return 503, b"busy"
        if index < failing + int(route.get("damage_first", 0)) and body:
            middle = len(body) // 2
            return status, body[:middle] + bytes([body[middle] ^ 0xFF]) + body[middle + 1:]
        return status, body

    @staticmethod
    def _body_of(route):
        if "body_base64" in route:
            return base64.b64decode(route["body_base64"])
        if "body_size" in route:
            n = int(route["body_size"])
            pattern = bytes(range(256))
            return (pattern * (n // 256 + 1))[:n]
        body = route.get("body", "")
        return body.encode("utf-8") if isinstance(body, str) else bytes(body)

    def _handle(self):
        try:
            body_in = self._read_body()
        except Exception:
            body_in = b""
        self._log_request(body_in)
        route = self._route()
        mode = route.get("mode", "normal")
        status = int(route.get("status", 302 if mode == "redirect" else 200))
        body = self._body_of(route)
        if mode == "normal" and ("fail_first" in route or "damage_first" in route):
            status, body = self._fault_of(route, status, body)
        if self.command == "HEAD":
            body_out = b""
        else:
            body_out = body

        delay = float(route.get("delay", 0))
        if delay > 0 and self.server.stopping.wait(delay):
            self.close_connection = True
            return

        if mode == "hang":
            self.server.stopping.wait()
            self.close_connection = True
            return

        if mode == "ranges":
            self._send_ranges(route)
            return

        self.send_response(status)
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        if mode == "redirect":
            self.send_header("Location", route.get("location", "/"))

        if mode == "endless":
            self._send_endless(route)
            return
        if mode == "no-length":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body_out)
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "lie-length":
            extra = int(route.get("lie_extra", 100))
            self.send_header("Content-Length", str(len(body) + extra))
            self.end_headers()
            self.wfile.write(body_out)
            self.wfile.flush()
            self._close_now(reset=False)
            return

        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "drip":
            interval = float(route.get("drip_interval", 1.0))
            piece = max(1, int(route.get("drip_bytes", 1)))
            for i in range(0, len(body_out), piece):
                if self.server.stopping.wait(interval):
                    break
                try:
                    self.wfile.write(body_out[i:i + piece])
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
            return
        if mode == "reset":
            n = int(route.get("reset_after", len(body_out) // 2))
            self.wfile.write(body_out[:n])
            self.wfile.flush()
            time.sleep(0.05)
            self._close_now(reset=True)
            return
        self.wfile.write(body_out)
        self.wfile.flush()

    def _send_ranges(self, route):
        path = self.path.split("?", 1)[0]
        self._served_line({"path": path, "open": True})
        self.recorded = False
        try:
            self._send_ranges_body(route, path)
        finally:
            if not self.recorded:  # the client went away before the body began
                self._served(path, 0, 0, 0)

    def _send_ranges_body(self, route, path):
        with self.server.log_lock:
            index = self.server.gets.get(path, 0)
            if self.command == "GET":
                self.server.gets[path] = index + 1
        changed = index >= int(route.get("change_after", 1 << 30))
        n = int(route.get("body_size", 0))
        pattern = bytes((i + (1 if changed else 0)) % 256 for i in range(256))
        body = (pattern * (n // 256 + 1))[:n]
        etag = route.get("etag")
        modified = route.get("last_modified")
        if changed:
            etag = etag[:-1] + '-2"' if etag else None
            modified = "Sat, 02 Jan 2021 00:00:00 GMT" if modified else None
        start, status = 0, 200
        wanted = self.headers.get("Range", "")
        guard = self.headers.get("If-Range")
        fresh = guard is None or guard in (etag, modified) or route.get("ignore_if_range", False)
        if wanted.startswith("bytes=") and wanted.endswith("-") and fresh:
            first = int(wanted[6:-1])
            if first >= n:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % n)
                self.send_header("Content-Length", "0")
                self.end_headers()
                self._served(path, 416, first, 0)
                return
            start, status = first, 206
        # What the response claims (a "partial" route lies about a 206) and the
        # bytes [start, end) it sends.
        last, total, length, end = n - 1, n, n - start, n
        if status == 206 and "partial" in route:
            lie = route["partial"]
            start = int(lie.get("first", start))
            last = int(lie.get("last", last))
            total = int(lie.get("total", total))
            length = lie["length"] if "length" in lie else last - start + 1
            count = lie.get("body", length if length is not None else last - start + 1)
            end = max(start, min(n, start + int(count)))
            if "etag" in lie:
                etag = lie["etag"]
            if "last_modified" in lie:
                modified = lie["last_modified"]
        self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        if etag:
            self.send_header("ETag", etag)
        if modified:
            self.send_header("Last-Modified", modified)
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, last, total))
        if length is None:
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        cuts = route.get("cuts", [])
        full = end
        if self.command == "GET" and index < len(cuts):
            end = max(start, min(end, int(cuts[index] * n)))
        sent = 0
        try:
            for i in range(start, end, 1 << 16):
                self.wfile.write(body[i:min(end, i + (1 << 16))])
                sent += min(end, i + (1 << 16)) - i
            self.wfile.flush()
        except OSError:
            pass
        self._served(path, status, start, sent)
        if length is None:
            self._close_now(reset=False)
        elif end < full or start + length > end:
            if route.get("cut_action", "reset") == "hang":
                self.server.stopping.wait()
                self.close_connection = True
            else:
                time.sleep(0.05)
                self._close_now(reset=True)

    def _served(self, path, status, start, sent):
        self.recorded = True
        self._served_line({"path": path, "status": status, "start": start, "bytes": sent})

    def _served_line(self, record):
        line = json.dumps(record) + "\n"
        with self.server.log_lock:
            with open(self.server.log_path + ".served", "a", encoding="utf-8") as f:
                f.write(line)

    def _send_endless(self, route):
        announce = route.get("announce_length")
        if announce is not None:
            self.send_header("Content-Length", str(int(announce)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        left = int(route.get("endless_limit", 256 << 20))
        block = bytes(range(256)) * 256
        while left > 0 and not self.server.stopping.is_set():
            piece = block[:left]
            try:
                self.wfile.write(piece)
            except OSError:
                break  # the client gave up: that is what the route is for
            left -= len(piece)
        self._close_now(reset=False)

    def _close_now(self, reset):
        self.close_connection = True
        try:
            if reset:
                # Linger 0: close() sends an RST instead of a FIN.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
            else:
                self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        if reset:
            try:
                self.connection.close()
            except OSError:
                pass

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def do_HEAD(self):
        self._handle()

    def do_DELETE(self):
        self._handle()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients post bursts of requests on parallel threads: a short listen queue
    # would drop connections and delay them by a retransmission.
    request_queue_size = 128

    def handle_error(self, request, client_address):  # a peer that hangs up is normal
        pass


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    port = 0
    if len(sys.argv) >= 5 and sys.argv[3] == "--port":
        port = int(sys.argv[4])
    server = Server(("127.0.0.1", port), Handler)
    server.routes = load_routes(sys.argv[1])
    server.log_path = sys.argv[2]
    server.log_lock = threading.Lock()
    server.gets = {}
    server.stopping = threading.Event()
    open(server.log_path, "a").close()

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
