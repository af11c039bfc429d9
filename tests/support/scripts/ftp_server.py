#!/usr/bin/python3
# The loopback FTP server of the download tests: pyftpdlib on 127.0.0.1 and a free port, which it
# prints as "PORT <n>" once it listens.  Switches inject the faults a real site may show.
import argparse
import logging
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
parser.add_argument("--anonymous", action="store_true")
parser.add_argument("--refuse-pasv", action="store_true")
parser.add_argument("--greeting", choices=["normal", "multi", "421", "stall"], default="normal")
parser.add_argument("--list", help="file whose bytes every LIST sends as they stand")
parser.add_argument("--final-426", action="store_true", help="426 in place of 226 after a RETR")
parser.add_argument("--stall-after", type=int, default=0, help="RETR sends this many bytes, then stalls")
parser.add_argument("--log", help="file that receives every command line")
parser.add_argument("--foreign-data", action="store_true",
                    help="active data connections come from 127.0.0.2, not the control connection's address")
args = parser.parse_args()

logging.basicConfig(level=logging.ERROR)
never = threading.Event()


class StallingProducer:
    """Gives its bytes, then blocks this connection's thread without closing the data channel."""

    def __init__(self, data):
        self.data = data

    def more(self):
        if self.data:
            data, self.data = self.data, b""
            return data
        never.wait()
        return b""


class ForeignActiveDTP(ActiveDTP):
    def connect_af_unspecified(self, addr, source_address=None):
        return super().connect_af_unspecified(addr, ("127.0.0.2", 0))


class Handler(FTPHandler):
    fault_226 = False
    # A refused password is answered at once; the tests try wrong ones on purpose.
    auth_failed_timeout = 0

    def handle(self):
        if args.greeting == "stall":
            return
        if args.greeting == "421":
            self.respond("421 Service not available, closing control connection.")
            # Closed from the connection's own loop: the server registers the channel after this.
            self.ioloop.call_later(0, self.close_when_done)
            return
        if args.greeting == "multi":
            self.push("220-Welcome to the update site.\r\n 220 a continuation that looks final\r\n220-More.\r\n")
            self.respond("220 Ready.")
            return
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        if args.log:
            with open(args.log, "a") as log:
                log.write(line + "\n")
        super().pre_process_command(line, cmd, arg)

    def respond(self, resp, logfun=logging.debug):
        if self.fault_226 and resp.startswith("226"):
            self.fault_226 = False
            resp = "426 Connection closed; transfer aborted."
        super().respond(resp, logfun)

    def ftp_PASV(self, line):
        if args.refuse_pasv:
            self.respond("500 PASV not understood.")
            return
        super().ftp_PASV(line)

    def ftp_LIST(self, path):
        if args.list:
            with open(args.list, "rb") as canned:
                self.push_dtp_data(canned.read(), isproducer=False, cmd="LIST")
            return path
        return super().ftp_LIST(path)

    def ftp_RETR(self, file):
        self.fault_226 = args.final_426
        if args.stall_after > 0:
            with open(file, "rb") as source:
                data = source.read(args.stall_after)
            self.push_dtp_data(StallingProducer(data), isproducer=True, cmd="RETR")
            return file
        return super().ftp_RETR(file)


authorizer = DummyAuthorizer()
if args.anonymous:
    authorizer.add_anonymous(args.root)
if args.user:
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
Handler.authorizer = authorizer
if args.foreign_data:
    Handler.active_dtp = ForeignActiveDTP
server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.socket.getsockname()[1], flush=True)
try:
    server.serve_forever()
finally:
    server.close_all()
    sys.exit(0)
