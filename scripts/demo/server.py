#!/usr/bin/env python3
"""Loopback servers for the offline demo (scripts/demo.sh). Listens on 127.0.0.1 only.

  server.py web PORT CARRIERS_JSON
      GET /             a page naming the node that carried the request (by its source address)
      GET /generate_204 204, for delay tests
      GET /bytes/N      N bytes (at most 4 GiB), for watching traffic
  server.py subscription PORT FILE
      GET /demo.yaml    FILE as a Clash subscription
  server.py service PORT SUBSCRIPTION_URL
      the demo proxy service: a package index whose package carries the bootstrap document
      (plans, one payment method, the service's pages), and the service API, which answers
      every order check "paid" with SUBSCRIPTION_URL
"""
import html
import http.server
import io
import json
import sys
import tarfile
import urllib.parse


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


def bootstrap_package(base, version):
    """The .tar.gz a package index serves: top folder, then abcdfu8964/data.json."""
    def plans(name, monthly, note):
        return [{"tab": name, "item": [
            {"id": "demo.30", "name": monthly, "data1": note, "data2": None, "price": "$0.00"},
            {"id": "demo.0", "name": "Trial", "data1": "free, checked at once", "data2": None, "price": "Free"},
            {"id": "demo.-1", "name": "Custom", "data1": "opens the contact page", "data2": None, "price": "-"},
        ]}]
    document = {
        "api_url": [base + "/api"],
        "contact_url": [base + "/contact"],
        "official_url": [base + "/"],
        "privacy_policy": [base + "/privacy"],
        "update_url": [base + "/update"],
        "version": {"current": version},
        "prices": {
            "payments": {"other": [{"name": "Demo pay", "url": base + "/pay?shop=demo"}]},
            "en_US": plans("Monthly", "Demo month", "pay on the demo page, then Payed [Refresh]"),
            "zh_CN": plans("月付", "演示月付", "在演示页面付款，然后点击已付款"),
            "zh_HK": plans("月付", "示範月付", "在示範頁面付款，然後點擊已付款"),
        },
    }
    data = json.dumps(document, ensure_ascii=False).encode()
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        top = tarfile.TarInfo("lumora-demo-1.0")
        top.type = tarfile.DIRTYPE
        top.mode = 0o755
        tar.addfile(top)
        entry = tarfile.TarInfo("lumora-demo-1.0/abcdfu8964/data.json")
        entry.size = len(data)
        tar.addfile(entry, io.BytesIO(data))
    return out.getvalue()


class Service(http.server.BaseHTTPRequestHandler):
    package = b""
    subscription = ""
    protocol_version = "HTTP/1.1"

    def send(self, status, body, content_type="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/simple/") or url.path.startswith("/pypi/simple/"):
            link = '<a href="/packages/lumora-demo-1.0.tar.gz">lumora-demo-1.0.tar.gz</a>'
            self.send(200, f"<!DOCTYPE html><html><body>{link}</body></html>".encode())
        elif url.path == "/packages/lumora-demo-1.0.tar.gz":
            self.send(200, self.package, "application/gzip")
        elif url.path == "/api":
            query = urllib.parse.parse_qs(url.query)
            if query.get("method") == ["check-order"]:
                answer = {"is_pay": True, "profile": self.subscription}
            else:
                answer = {"error": "unknown method"}
            self.send(200, json.dumps(answer).encode(), "application/json")
        else:
            title = html.escape(url.path)
            self.send(200, f"<!DOCTYPE html><html><body><h1>Lumora demo service</h1><p>{title}: "
                           "nothing to pay here; go back and press Payed [Refresh].</p></body></html>".encode())

    def log_message(self, fmt, *args):
        sys.stderr.write(f"service: {fmt % args}\n")


def main():
    role, port, arg = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if role == "web":
        Web.carriers = json.loads(arg)
        handler = Web
    elif role == "service":
        Service.subscription = arg
        Service.package = bootstrap_package(f"http://127.0.0.1:{port}", sys.argv[4])
        handler = Service
    else:
        with open(arg, "rb") as f:
            Subscription.content = f.read()
        handler = Subscription
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
