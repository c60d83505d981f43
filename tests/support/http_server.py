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
  POST /__control/fault     {"path", "delayMs", "status", "body" ("truncate" | "garble"),
                             "drop", "ranges", "times" (0: until cleared)} or {"path", "clear"}
  GET  /__control/requests  recorded requests as JSON: [{"method", "path", "headers", "body", "peer"}]
  GET  /__control/wait?count=N&timeoutMs=T   waits until N requests were recorded
  POST /__control/clear     forgets the recorded requests
  POST /__control/reset     forgets the routes and the recorded requests
  GET  /__control/ping

The machinery is the demo school's (tools/demo-school/loopback_http.py): one server for both.
Unknown paths answer 404 with a small HTML page. The server ends when its parent process
ends, on SIGTERM and on SIGINT; its temporary certificate folder is removed then.
"""

import argparse
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tools", "demo-school"))
import loopback_http  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--https", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", help="also append every recorded request as a JSON line")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    loopback_http.end_on_signals()
    state = loopback_http.State(args.log)
    certificate = None
    servers = []
    try:
        tls = None
        if args.https:
            certificate = loopback_http.Certificate()
            tls = certificate.context
        main_server = loopback_http.Server(("127.0.0.1", args.port), loopback_http.Handler,
                                           state, args.verbose, tls)
        servers.append(main_server)
        control_server = main_server
        if tls is not None:
            # Plain-HTTP control port, so that test code needs no TLS client of its own.
            control_server = loopback_http.Server(("127.0.0.1", 0), loopback_http.Handler,
                                                  state, args.verbose)
            servers.append(control_server)
        threading.Thread(target=loopback_http.watch_parent, args=(os.getppid(),),
                         daemon=True).start()
    except BaseException:
        loopback_http.close_all(servers, certificate)
        raise
    loopback_http.run_until_stopped(servers, [
        "%d" % main_server.server_address[1],
        "control=%d" % control_server.server_address[1],
        "cert=%s" % (certificate.cert if certificate else "")], certificate)


if __name__ == "__main__":
    main()
