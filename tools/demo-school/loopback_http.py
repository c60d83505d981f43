"""HTTP/HTTPS machinery on 127.0.0.1 shared by the demo school and the tests' server.

One request path for both: every request is recorded (and appended as one JSON line to a log
when one is given), then a fault set for its path may delay, refuse, break or drop the answer,
then the owner's handler answers it. Scripted routes and generated files come from the control
interface under /__control/ (never recorded); owners add control names of their own.
"""

import base64
import datetime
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
BODY_FAULTS = ("truncate", "garble")
RANGE_MODES = ("honour", "ignore", "refuse")


def as_text(header_text):
    # http.server decodes header bytes as Latin-1; give UTF-8 senders their text back.
    return header_text.encode("latin-1", "replace").decode("utf-8", "replace")


def parse_fault(spec):
    """A fault from its JSON form; raises ValueError on a bad one."""
    fault = {
        "delayMs": int(spec.get("delayMs", 0)),
        "status": int(spec.get("status", 0)),
        "body": str(spec.get("body", "")),
        "drop": bool(spec.get("drop", False)),
        "ranges": str(spec.get("ranges", "")),
        # How many requests it spoils; 0 = until cleared.
        "times": int(spec.get("times", 0)),
    }
    if fault["delayMs"] < 0 or fault["times"] < 0:
        raise ValueError("delayMs and times must not be negative")
    if fault["status"] and not 100 <= fault["status"] <= 599:
        raise ValueError("status must be 100..599")
    if fault["body"] not in ("",) + BODY_FAULTS:
        raise ValueError("body must be truncate or garble")
    if fault["ranges"] not in ("",) + RANGE_MODES:
        raise ValueError("ranges must be honour, ignore or refuse")
    return fault


def parse_fault_option(text):
    """"PATH:KIND[=VALUE],..." of a command line, e.g. "/update/pkg.zip:status=503,times=1"."""
    path, sep, kinds = text.rpartition(":")
    if not sep or not path.startswith("/"):
        raise ValueError("fault must look like /path:kind[=value]")
    spec = {}
    names = {"delay": "delayMs", "status": "status", "times": "times", "ranges": "ranges"}
    for item in kinds.split(","):
        name, _, value = item.partition("=")
        if name in ("drop",):
            spec["drop"] = True
        elif name in BODY_FAULTS:
            spec["body"] = name
        elif name == "refuse-ranges":
            spec["ranges"] = "refuse"
        elif name in names and value:
            spec[names[name]] = value if name == "ranges" else int(value)
        else:
            raise ValueError("unknown fault %r" % item)
    return path, parse_fault(spec)


class State:
    def __init__(self, log_path=None):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.routes = {}
        self.faults = {}
        self.requests = []
        self.log_path = log_path

    def set_route(self, path, route):
        with self.lock:
            self.routes[path] = route

    def route(self, path):
        with self.lock:
            return self.routes.get(path)

    def set_fault(self, path, fault):
        with self.lock:
            if fault is None:
                self.faults.pop(path, None)
            else:
                self.faults[path] = dict(fault)

    def take_fault(self, path):
        """The fault of a path for one request, counting its uses."""
        with self.lock:
            fault = self.faults.get(path)
            if fault is None:
                return None
            if fault["times"]:
                fault["times"] -= 1
                if not fault["times"]:
                    del self.faults[path]
            return dict(fault)

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n" if self.log_path else None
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
                self.faults.clear()


class Handler(BaseHTTPRequestHandler):
    """Records, applies faults, then calls answer(parsed, body); owners override answer."""

    protocol_version = "HTTP/1.1"
    server_version = "KetuTestServer/1.0"
    sys_version = ""

    def setup(self):
        super().setup()
        # Small answers must not wait for the peer's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.fault = None

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("http: " + (fmt % args) + "\n")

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
        self.server.state.record(self.describe(body))
        self.fault = self.server.state.take_fault(parsed.path)
        if self.fault_answered():
            return
        self.answer(parsed, body)

    def describe(self, body):
        return {
            "method": self.command,
            "path": self.path,
            "headers": [[as_text(name), as_text(value)] for name, value in self.headers.items()],
            "body": base64.b64encode(body).decode("ascii"),
            # The client's address and port: the same for requests on one connection.
            "peer": "%s:%d" % (self.client_address[0], self.client_address[1]),
            "scheme": "https" if self.server.tls_context is not None else "http",
            "time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds"),
        }

    def fault_answered(self):
        """Delay, drop and status faults; true when the answer has been given by them."""
        fault = self.fault
        if not fault:
            return False
        if fault["delayMs"] > 0:
            time.sleep(fault["delayMs"] / 1000.0)
        if fault["drop"]:
            self.drop_connection()
            return True
        if fault["status"]:
            text = ("%d fault of the server\n" % fault["status"]).encode("ascii")
            self.send_simple(fault["status"], text, "text/plain")
            return True
        return False

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def answer(self, parsed, body):
        route = self.server.state.route(parsed.path)
        if route is None:
            self.send_simple(404, NOT_FOUND_PAGE, "text/html; charset=utf-8")
        elif route.get("kind") == "file":
            self.send_ranged(route["size"], route.get("ranges", "honour"),
                             lambda start, stop: self.stream_pattern(
                                 start, stop, route.get("bytesPerSecond", 0)))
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

    def write_payload(self, payload):
        """Writes a body of a Content-Length already sent, broken when a body fault says so."""
        mode = self.fault["body"] if self.fault else ""
        if mode == "garble" and payload:
            # Same length, but neither JSON, HTML, UTF-8 nor the bytes of a package.
            payload = bytes((b ^ 0xA5) for b in payload)
        if mode == "truncate":
            self.wfile.write(payload[:len(payload) // 2])
            self.wfile.flush()
            self.drop_connection()
            return
        self.wfile.write(payload)

    def send_simple(self, status, payload, content_type, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.write_payload(payload)

    def send_route(self, route):
        # A scripted route's own delay and drop are the faults of that route.
        if route.get("delayMs", 0) > 0:
            time.sleep(route["delayMs"] / 1000.0)
        if route.get("dropConnection"):
            self.drop_connection()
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
            self.write_payload(payload)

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

    def send_ranged(self, size, mode, write_range, content_type="application/octet-stream",
                    extra_headers=()):
        """A body of size bytes that honours, ignores or refuses byte ranges;
        write_range(start, stop) writes its bytes [start, stop)."""
        if self.fault and self.fault["ranges"]:
            mode = self.fault["ranges"]
        start, end = 0, size - 1
        status = 200
        wanted = self.requested_range(size)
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
        self.send_header("Content-Type", content_type)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Accept-Ranges", "bytes" if mode == "honour" else "none")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        length = end - start + 1 if size else 0
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.command == "HEAD":
            return
        stop = end + 1 if size else 0
        if self.fault and self.fault["body"]:
            # A broken body is rare and small in tests: build it whole, then break it.
            collected = _Collector()
            real = self.wfile
            self.wfile = collected
            try:
                write_range(start, stop)
            finally:
                self.wfile = real
            self.write_payload(bytes(collected.data))
            return
        write_range(start, stop)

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
        query = urllib.parse.parse_qs(parsed.query)
        posted = self.command in ("POST", "PUT")
        try:
            if name == "ping":
                self.send_json({"ok": True})
            elif name == "route" and posted:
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
            elif name == "file" and posted:
                spec = json.loads(body.decode("utf-8"))
                size = int(spec["size"])
                if size < 0:
                    raise ValueError("negative size")
                rate = int(spec.get("bytesPerSecond", 0))
                ranges = str(spec.get("ranges", "honour"))
                if ranges not in RANGE_MODES:
                    raise ValueError("ranges must be honour, ignore or refuse")
                state.set_route(spec["path"], {"kind": "file", "size": size,
                                               "bytesPerSecond": rate, "ranges": ranges})
                self.send_json({"ok": True})
            elif name == "fault" and posted:
                spec = json.loads(body.decode("utf-8"))
                path = str(spec["path"])
                state.set_fault(path, None if spec.get("clear") else parse_fault(spec))
                self.send_json({"ok": True})
            elif name == "requests":
                self.send_json(state.snapshot())
            elif name == "wait":
                count = int(query.get("count", ["1"])[0])
                timeout_ms = int(query.get("timeoutMs", ["5000"])[0])
                self.send_json({"count": state.wait_for(count, timeout_ms / 1000.0)})
            elif name == "clear" and posted:
                state.clear(routes_too=False)
                self.send_json({"ok": True})
            elif name == "reset" and posted:
                state.clear(routes_too=True)
                self.send_json({"ok": True})
            elif not self.handle_own_control(name, query, body):
                self.send_simple(404, NOT_FOUND_PAGE, "text/html; charset=utf-8")
        except (ValueError, KeyError, TypeError, AttributeError) as error:
            self.send_simple(400, ("bad control request: %s\n" % error).encode("utf-8"),
                             "text/plain; charset=utf-8")

    def handle_own_control(self, name, query, body):
        """Control names of an owner; true when answered."""
        return False

    def send_json(self, value, status=200, extra_headers=()):
        self.send_simple(status, json.dumps(value, ensure_ascii=False).encode("utf-8"),
                         "application/json; charset=utf-8", extra_headers)

    def handle_one_request(self):
        # A client that hangs up (time-outs, aborted downloads) is normal here.
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True


class _Collector:
    def __init__(self):
        self.data = bytearray()

    def write(self, piece):
        self.data += piece


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, state, verbose, tls_context=None):
        self.state = state
        self.verbose = verbose
        self.tls_context = tls_context
        super().__init__(address, handler)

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
    """A self-signed certificate for 127.0.0.1 and localhost: (cert path, key path)."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Certificate:
    """A certificate made for this run in a temporary folder, removed by close()."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ketu-https-")
        self.cert, self.key = make_certificate(self.folder)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.cert, self.key)

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def watch_parent(parent_pid):
    # Reparenting means the starting program is gone: end like on SIGTERM.
    while True:
        if os.getppid() != parent_pid:
            os.kill(os.getpid(), signal.SIGTERM)
            return
        time.sleep(0.25)


def end_on_signals():
    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)


def serve_in_background(servers):
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()


def run_until_stopped(servers, lines, certificate=None):
    """Serves the first server here and the others in the background after printing lines and
    "ready"; closes them all (and removes the certificate) when a signal ends the process."""
    try:
        serve_in_background(servers[1:])
        out = sys.stdout
        for line in lines:
            out.write(line + "\n")
        out.write("ready\n")
        out.flush()
        servers[0].serve_forever()
    finally:
        close_all(servers, certificate)


def close_all(servers, certificate=None):
    for server in servers:
        server.server_close()
    if certificate:
        certificate.close()
