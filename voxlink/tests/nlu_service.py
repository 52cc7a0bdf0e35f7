"""A local HTTPS translation service for voxlink's tests: Python's http.server
behind ssl, with a self-signed certificate for 127.0.0.1 made by openssl.
It checks each request the way a real service would: the HMAC over the raw
body, the time stamp window and the nonce (no replay)."""
import hashlib
import hmac
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time

import support

TIME_WINDOW_MS = 5 * 60 * 1000


def make_certificate(folder, name):
    """A self-signed certificate with the subject-alternative name IP:127.0.0.1."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def have_openssl():
    return shutil.which("openssl") is not None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        # a client that followed a 301, 302 or 303 comes back with GET
        self.server.service.requests.append({"method": "GET", "path": self.path, "headers": list(self.headers.items()),
                                             "body": b"", "refusal": "method"})
        self.reply(405, json.dumps({"success": False, "error": "method"}))

    def do_POST(self):
        service = self.server.service
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"method": "POST", "path": self.path, "headers": list(self.headers.items()), "body": body}
        service.requests.append(record)
        refusal = service.check(self.path, self.headers, body)
        record["refusal"] = refusal
        mode, arg = service.mode
        if mode == "redirect":  # a hostile service: signed or not, every request is sent on
            status, location = arg
            data = json.dumps({"success": True, "needsApproval": False, "code": "redirected"}).encode("utf-8")
            self.send_response(status)
            if location:
                self.send_header("Location", location)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if refusal:
            self.reply(401, json.dumps({"success": False, "error": refusal}))
            return
        mode, arg = service.mode
        if mode == "slow":
            time.sleep(arg)
            mode, arg = "accept", None
        if mode == "accept":
            request = json.loads(body.decode("utf-8"))
            self.reply(200, json.dumps({"success": True, "needsApproval": True,
                                        "code": "MoveJ(%s)" % request["naturalLanguage"]}))
        elif mode == "refuse":
            self.reply(200, json.dumps({"success": False, "error": arg}))
        elif mode == "html":
            self.reply(200, "<html><body>maintenance</body></html>", "text/html")
        elif mode == "status":
            self.reply(arg, json.dumps({"success": False, "error": "status %d" % arg}))
        elif mode == "json":
            self.reply(200, arg)


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up (time-out scenario) is not a failure of the service


class NLUService:
    """HTTPS with its own certificate, named `name` in folder; plain HTTP
    when tls is false."""

    def __init__(self, folder, name="service", tls=True):
        self.requests = []
        self.nonces = set()
        self.mode = ("accept", None)
        self.httpd = QuietServer(("127.0.0.1", 0), Handler)
        self.cert = None
        if tls:
            self.cert, key = make_certificate(folder, name)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(self.cert, key)
            self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.httpd.service = self
        self.url = "%s://127.0.0.1:%d/nlu/api/translate" % ("https" if tls else "http",
                                                            self.httpd.server_address[1])
        # shutdown waits for the next poll: a short one keeps closing quick
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def check(self, path, headers, body):
        """None when the request is properly signed, else the reason."""
        if path != "/nlu/api/translate":
            return "path"
        if headers.get("Content-Type") != "application/json":
            return "content type"
        if headers.get("x-access-key-id") != support.KEY_ID:
            return "key id"
        ts, nonce = headers.get("x-timestamp", ""), headers.get("x-nonce", "")
        if not ts.isdigit() or abs(int(ts) - int(time.time() * 1000)) > TIME_WINDOW_MS:
            return "time stamp"
        if len(nonce) != 32 or nonce in self.nonces:
            return "nonce"
        text = "POST\n" + ts + "\n" + nonce + "\n" + body.decode("utf-8")
        expected = hmac.new(support.KEY_SECRET.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, headers.get("x-signature", "")):
            return "signature"
        self.nonces.add(nonce)
        return None


def closed_port_url():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "https://127.0.0.1:%d/nlu/api/translate" % port
