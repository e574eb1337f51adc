#!/usr/bin/env python3
"""A small HTTPS server for the powerfox tests.

Listens on 127.0.0.1 on a free port (or on --port) and prints that port as its first line. For every
request it appends one JSON line to --log (method, path, headers), then answers as the
JSON file --answer says at that moment:
    {"status": 200, "body": "...", "set_cookie": "sid=1", "hang": 0}
"hang" > 0 holds the request that many seconds without answering. The server ends when
its standard input closes or after --lifetime seconds, whichever comes first.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--answer", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--port", type=int, default=0)  # 0: a free one
    args = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in separate writes; with Nagle on, the body waits for the
        # client's delayed ACK, about 40 ms per request on a kept-alive connection.
        disable_nagle_algorithm = True

        def setup(self):
            # The handshake runs here, in the request's thread, so a client that gives up
            # on the certificate does not hold up the others.
            self.request.do_handshake()
            super().setup()

        def log_message(self, fmt, *a):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": "GET", "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
            with open(args.answer, encoding="utf-8") as f:
                answer = json.load(f)
            hang = float(answer.get("hang", 0))
            if hang > 0:
                time.sleep(min(hang, args.lifetime))
                self.close_connection = True
                return
            body = answer.get("body", "").encode("utf-8")
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            if answer.get("set_cookie"):
                self.send_header("Set-Cookie", answer["set_cookie"])
            self.end_headers()
            self.wfile.write(body)

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # failed handshakes are expected in the certificate tests

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    httpd = Server(("127.0.0.1", args.port), Handler)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True,
                                   do_handshake_on_connect=False)
    print(httpd.server_address[1], flush=True)

    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    sys.stdin.read()  # returns when the test closes our input or ends
    os._exit(0)


if __name__ == "__main__":
    main()
