#!/usr/bin/python3
"""A real HTTPS receiver of alerts on 127.0.0.1, for the webhook tests.

Usage: webhook-receiver.py MODE FOLDER CERT KEY
MODE: ok (answers 200), fail (answers 500) or hang (takes the request and never answers). It
listens on a port of the kernel's choosing, prints that port on a line of its own once it accepts
connections, and keeps every request's body in FOLDER/<n>.json.
"""
import http.server
import os
import ssl
import sys
import threading
import time

mode, folder, cert, key = sys.argv[1:5]
os.makedirs(folder, exist_ok=True)
lock = threading.Lock()
count = [0]


class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            count[0] += 1
            with open(os.path.join(folder, "%d.json" % count[0]), "wb") as f:
                f.write(body)
        if mode == "hang":
            time.sleep(3600)
            return
        self.send_response(200 if mode == "ok" else 500)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
server.daemon_threads = True
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
