#!/usr/bin/env python3
"""A program of another user holding a loopback port, for tests of the local runtime.

Started as root it drops to uid and gid 65534 (nobody) first. It binds 127.0.0.1 port 0,
prints the port on its first line of standard output, listens (with --listen-on-stdin only
once a line arrives on standard input), and answers like a lenient
server: /health with 200 {"status":"ok"} after --health-delay-ms (default 400), anything
else with 200 and a small JSON body. With --not-llama it is a web page of some other
program instead: every path gets 404 and an HTML body. For every request it prints one line
"REQUEST <method> <path> auth=<yes|no>" (whether an Authorization header came with it).
"""

import encodings.idna  # noqa: F401 (loaded while the interpreter's own files are readable)
import encodings.latin_1  # noqa: F401
import json
import os
import socket
import socketserver
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

DELAY_MS = 400
NOT_LLAMA = False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(length)
        auth = "yes" if self.headers.get("Authorization") else "no"
        print("REQUEST %s %s auth=%s" % (self.command, self.path, auth), flush=True)
        path = self.path.split("?")[0]
        if NOT_LLAMA:
            body = b"<html><body><h1>404 Not Found</h1></body></html>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path == "/health":
            time.sleep(DELAY_MS / 1000.0)
            obj = {"status": "ok"}
        elif path == "/slots":
            obj = [{"id": 0, "is_processing": False}]
        else:
            obj = {"ok": True}
        body = json.dumps(obj).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer


def main():
    global DELAY_MS, NOT_LLAMA
    NOT_LLAMA = "--not-llama" in sys.argv[1:]
    for a in sys.argv[1:]:
        if a.startswith("--health-delay-ms="):
            DELAY_MS = int(a.split("=", 1)[1])
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    server = HTTPServer(("127.0.0.1", 0), Handler, bind_and_activate=False)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
    socketserver.TCPServer.server_bind(server)  # no name look-up of the host
    if "--listen-on-stdin" in sys.argv[1:]:
        print(server.server_address[1], flush=True)
        sys.stdin.readline()
        server.server_activate()
    else:
        server.server_activate()
        print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
