#!/usr/bin/env python3
"""Local HTTP/HTTPS server for tests: scripted answers per path, every request recorded.

Prints the listening port as the first line of standard output, then "key=value" lines
(control port, certificate file) and a final "ready" line.

Control interface (reserved paths under /__control/, never recorded):
  POST /__control/route     {"path", "status", "body" (base64), "headers" [[name, value]...],
                             "chunked", "delayMs", "dropConnection"}
  POST /__control/file      {"path", "size", "bytesPerSecond" (0: unpaced),
                             "ranges" ("honour": 206 for "Range: bytes=A-" or "A-B",
                             "ignore": always the whole file with 200, "refuse": 416)}:
                            deterministic bytes (offset % 251), streamed
  GET  /__control/requests  recorded requests as JSON: [{"method", "path", "headers", "body", "peer"}]
  GET  /__control/wait?count=N&timeoutMs=T   waits until N requests were recorded
  POST /__control/clear     forgets the recorded requests
  POST /__control/reset     forgets the routes and the recorded requests
  GET  /__control/ping

Unknown paths answer 404 with a small HTML page. The server ends when its parent process
ends, on SIGTERM and on SIGINT; its temporary certificate folder is removed then.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL_PREFIX = "/__control/"
PATTERN_MODULUS = 251
# A whole number of pattern periods, so consecutive blocks continue the pattern.
PATTERN_BLOCK = bytes(range(PATTERN_MODULUS)) * 4096
NOT_FOUND_PAGE = (b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                  b"<body><h1>Not Found</h1><p>The requested URL was not found.</p>"
                  b"</body></html>\n")


def as_text(header_text):
    # http.server decodes header bytes as Latin-1; give UTF-8 senders their text back.
    return header_text.encode("latin-1", "replace").decode("utf-8", "replace")


class State:
    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.routes = {}
        self.requests = []
        self.log_path = log_path

    def set_route(self, path, route):
        with self.lock:
            self.routes[path] = route

    def route(self, path):
        with self.lock:
            return self.routes.get(path)

    def record(self, entry):
        line = json.dumps(entry) + "\n" if self.log_path else None
        with self.changed:
            self.requests.append(entry)
            if line:
                with open(self.log_path, "a", encoding="utf-8") as log:
                    log.write(line)
            self.changed.notify_all()

    def snapshot(self):
        with self.lock:
            return list(self.requests)

    def wait_for(self, count, timeout_s):
        deadline = time.monotonic() + timeout_s
        with self.changed:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(left)
            return len(self.requests)

    def clear(self, routes_too):
        with self.lock:
            self.requests.clear()
            if routes_too:
                self.routes.clear()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KetuTestServer/1.0"
    sys_version = ""

    def setup(self):
        super().setup()
        # Small answers must not wait for the peer's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("http_server: " + (fmt % args) + "\n")

    # Every method goes through the same path.
    def do_GET(self):
        self.handle_any()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = do_GET

    def handle_any(self):
        try:
            body = self.read_body()
        except (ValueError, OSError):
            self.close_connection = True
            self.send_simple(400, b"bad request body\n", "text/plain")
            return
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path.startswith(CONTROL_PREFIX):
            self.handle_control(parsed, body)
            return
        self.server.state.record({
            "method": self.command,
            "path": self.path,
            "headers": [[as_text(name), as_text(value)] for name, value in self.headers.items()],
            "body": base64.b64encode(body).decode("ascii"),
            # The client's address and port: the same for requests on one connection.
            "peer": "%s:%d" % (self.client_address[0], self.client_address[1]),
        })
        route = self.server.state.route(parsed.path)
        if route is None:
            self.send_simple(404, NOT_FOUND_PAGE, "text/html; charset=utf-8")
        elif route.get("kind") == "file":
            self.send_generated(route)
        else:
            self.send_route(route)

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts = []
            while True:
                size_line = self.rfile.readline(1024)
                if not size_line:
                    raise ValueError("truncated chunked body")
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    # Trailer lines up to the empty line.
                    while self.rfile.readline(8192) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline(8)
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length < 0:
            raise ValueError("negative Content-Length")
        data = self.rfile.read(length) if length else b""
        if len(data) != length:
            raise ValueError("truncated body")
        return data

    def send_simple(self, status, payload, content_type, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def send_route(self, route):
        if route.get("delayMs", 0) > 0:
            time.sleep(route["delayMs"] / 1000.0)
        if route.get("dropConnection"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        status = int(route.get("status", 200))
        payload = route.get("bodyBytes", b"")
        headers = route.get("headers", [])
        names = {name.lower() for name, _ in headers}
        no_body = status in (204, 304) or 100 <= status < 200
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if no_body:
            self.end_headers()
            return
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if self.command != "HEAD":
                half = len(payload) // 2
                for piece in (payload[:half], payload[half:]):
                    if piece:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            return
        if "content-length" in names:
            # A scripted length may not match the body: the connection can't be reused.
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(payload)))
        if "content-type" not in names:
            self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def requested_range(self, size):
        """(first, last) of a single "bytes=" range, or None when there is none."""
        value = self.headers.get("Range", "").strip()
        if not value.startswith("bytes=") or "," in value:
            return None
        first_text, _, last_text = value[len("bytes="):].partition("-")
        try:
            first = int(first_text)
            last = int(last_text) if last_text else size - 1
        except ValueError:
            return None
        return first, min(last, size - 1)

    def send_generated(self, route):
        size = route["size"]
        start, end = 0, size - 1
        status = 200
        wanted = self.requested_range(size)
        mode = route.get("ranges", "honour")
        if wanted is not None and mode == "refuse":
            self.send_simple(416, b"", "text/plain", [("Content-Range", "bytes */%d" % size)])
            return
        if wanted is not None and mode == "honour":
            if wanted[0] >= size or wanted[0] > wanted[1]:
                self.send_simple(416, b"", "text/plain", [("Content-Range", "bytes */%d" % size)])
                return
            start, end = wanted
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes" if mode == "honour" else "none")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Content-Length", str(end - start + 1 if size else 0))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.stream_pattern(start, end + 1 if size else 0, route.get("bytesPerSecond", 0))

    def stream_pattern(self, start, stop, rate):
        view = memoryview(PATTERN_BLOCK)
        if rate > 0:
            # Small pieces keep a paced stream smooth.
            view = view[:PATTERN_MODULUS * 256]
        started = time.monotonic()
        sent = 0
        size = stop - start
        phase = start % PATTERN_MODULUS
        while sent < size:
            n = min(size - sent, len(view) - PATTERN_MODULUS)
            self.wfile.write(view[phase:phase + n])
            phase = (phase + n) % PATTERN_MODULUS
            sent += n
            if rate > 0:
                ahead = sent / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)

    def handle_control(self, parsed, body):
        state = self.server.state
        name = parsed.path[len(CONTROL_PREFIX):]
        try:
            if name == "ping":
                self.send_json({"ok": True})
            elif name == "route" and self.command in ("POST", "PUT"):
                spec = json.loads(body.decode("utf-8"))
                route = {
                    "status": int(spec.get("status", 200)),
                    "bodyBytes": base64.b64decode(spec.get("body", "")),
                    "headers": [(str(n), str(v)) for n, v in spec.get("headers", [])],
                    "chunked": bool(spec.get("chunked", False)),
                    "delayMs": int(spec.get("delayMs", 0)),
                    "dropConnection": bool(spec.get("dropConnection", False)),
                }
                state.set_route(spec["path"], route)
                self.send_json({"ok": True})
            elif name == "file" and self.command in ("POST", "PUT"):
                spec = json.loads(body.decode("utf-8"))
                size = int(spec["size"])
                if size < 0:
                    raise ValueError("negative size")
                rate = int(spec.get("bytesPerSecond", 0))
                ranges = str(spec.get("ranges", "honour"))
                if ranges not in ("honour", "ignore", "refuse"):
                    raise ValueError("ranges must be honour, ignore or refuse")
                state.set_route(spec["path"], {"kind": "file", "size": size,
                                               "bytesPerSecond": rate, "ranges": ranges})
                self.send_json({"ok": True})
            elif name == "requests":
                self.send_json(state.snapshot())
            elif name == "wait":
                query = urllib.parse.parse_qs(parsed.query)
                count = int(query.get("count", ["1"])[0])
                timeout_ms = int(query.get("timeoutMs", ["5000"])[0])
                self.send_json({"count": state.wait_for(count, timeout_ms / 1000.0)})
            elif name == "clear" and self.command in ("POST", "PUT"):
                state.clear(routes_too=False)
                self.send_json({"ok": True})
            elif name == "reset" and self.command in ("POST", "PUT"):
                state.clear(routes_too=True)
                self.send_json({"ok": True})
            else:
                self.send_simple(404, NOT_FOUND_PAGE, "text/html; charset=utf-8")
        except (ValueError, KeyError, TypeError) as error:
            self.send_simple(400, ("bad control request: %s\n" % error).encode("utf-8"),
                             "text/plain; charset=utf-8")

    def send_json(self, value):
        self.send_simple(200, json.dumps(value).encode("utf-8"), "application/json")

    def handle_one_request(self):
        # A client that hangs up (time-outs, aborted downloads) is normal here.
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, verbose, tls_context=None):
        self.state = state
        self.verbose = verbose
        self.tls_context = tls_context
        super().__init__(address, Handler)

    def get_request(self):
        sock, address = super().get_request()
        if self.tls_context is not None:
            # The handshake happens in the connection's own thread (first read).
            sock = self.tls_context.wrap_socket(sock, server_side=True,
                                                do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def watch_parent(parent_pid):
    # Reparenting means the test program is gone: end like on SIGTERM.
    while True:
        if os.getppid() != parent_pid:
            os.kill(os.getpid(), signal.SIGTERM)
            return
        time.sleep(0.25)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--https", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", help="also append every recorded request as a JSON line")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    state = State(args.log)
    folder = None
    servers = []
    try:
        tls = None
        cert = ""
        if args.https:
            folder = tempfile.mkdtemp(prefix="ketu-https-")
            cert, key = make_certificate(folder)
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(cert, key)
        main_server = Server(("127.0.0.1", args.port), state, args.verbose, tls)
        servers.append(main_server)
        control_server = main_server
        if tls is not None:
            # Plain-HTTP control port, so that test code needs no TLS client of its own.
            control_server = Server(("127.0.0.1", 0), state, args.verbose)
            servers.append(control_server)
        for server in servers[1:]:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
        out = sys.stdout
        out.write("%d\n" % main_server.server_address[1])
        out.write("control=%d\n" % control_server.server_address[1])
        out.write("cert=%s\n" % cert)
        out.write("ready\n")
        out.flush()
        main_server.serve_forever()
    finally:
        for server in servers:
            server.server_close()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
