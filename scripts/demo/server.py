#!/usr/bin/env python3
"""Loopback servers for the offline demo (scripts/demo.sh). Listens on 127.0.0.1 only.

  server.py web PORT CARRIERS_JSON
      GET /             a page naming the node that carried the request (by its source address)
      GET /generate_204 204, for delay tests
      GET /bytes/N      N bytes (at most 4 GiB), for watching traffic
  server.py subscription PORT FILE
      GET /demo.yaml    FILE as a Clash subscription
"""
import http.server
import json
import sys


class Web(http.server.BaseHTTPRequestHandler):
    carriers = {}
    protocol_version = "HTTP/1.1"

    def send_text(self, status, text, head_only=False):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head_only:
            self.wfile.write(body)

    def answer(self, head_only):
        if self.path == "/generate_204":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/bytes/"):
            try:
                size = int(self.path[len("/bytes/"):])
            except ValueError:
                size = -1
            if size < 0 or size > 1 << 32:
                self.send_text(400, "size out of range\n", head_only)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if head_only:
                return
            block = bytes(range(256)) * 256
            while size > 0:
                piece = block[:size]
                self.wfile.write(piece)
                size -= len(piece)
            return
        peer = self.client_address[0]
        carrier = self.carriers.get(peer, "no node (direct)" if peer == "127.0.0.1" else "unknown")
        self.send_text(200, "Hello from the Lumora demo web server.\n"
                            f"This request came from {peer}: {carrier}.\n", head_only)

    def do_GET(self):
        self.answer(False)

    def do_HEAD(self):
        self.answer(True)

    def log_message(self, fmt, *args):
        peer = self.client_address[0]
        sys.stderr.write(f"web: {self.carriers.get(peer, peer)}: {fmt % args}\n")


class Subscription(http.server.BaseHTTPRequestHandler):
    content = b""
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path != "/demo.yaml":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/yaml; charset=utf-8")
        self.send_header("Content-Length", str(len(self.content)))
        self.send_header("profile-update-interval", "24")
        self.end_headers()
        self.wfile.write(self.content)

    def log_message(self, fmt, *args):
        sys.stderr.write(f"subscription: {fmt % args}\n")


def main():
    role, port, arg = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if role == "web":
        Web.carriers = json.loads(arg)
        handler = Web
    else:
        with open(arg, "rb") as f:
            Subscription.content = f.read()
        handler = Subscription
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
