#!/usr/bin/python3
# A scripted HTTP peer for the proxy faults a real proxy will not show on demand: every request
# gets the status line, headers and body of the script, and its bytes are appended to the log.
# Prints "PORT <n>" once it listens on 127.0.0.1.
import argparse
import http.server
import socketserver
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--status", default="HTTP/1.0 200 OK")
parser.add_argument("--header", action="append", default=[])
parser.add_argument("--body", help="file whose bytes are the body")
parser.add_argument("--log", required=True)
parser.add_argument("--stall", action="store_true", help="after the body, hold the connection open")
parser.add_argument("--stall-on", default="", help="stall only requests whose request line holds this text")
args = parser.parse_args()

body = b""
if args.body:
    with open(args.body, "rb") as f:
        body = f.read()


class Peer(http.server.BaseHTTPRequestHandler):
    def handle_one_request(self):
        # The request as it came: the request line and the headers up to the empty line.
        raw = b""
        while True:
            line = self.rfile.readline(65537)
            if not line:
                break
            raw += line
            if line in (b"\r\n", b"\n"):
                break
        with open(args.log, "ab") as log:
            log.write(raw + b"----\n")
        reply = args.status.encode() + b"\r\n"
        for header in args.header:
            reply += header.encode() + b"\r\n"
        self.wfile.write(reply + b"\r\n" + body)
        self.wfile.flush()
        if args.stall and args.stall_on.encode() in raw.split(b"\n", 1)[0]:
            threading.Event().wait()
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Peer)
print("PORT %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
finally:
    sys.exit(0)
