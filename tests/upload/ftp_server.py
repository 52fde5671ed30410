#!/usr/bin/python3
"""A throw-away FTP or FTPS (explicit TLS) server on loopback for the uploader's tests.

Picks a free port itself and writes it to --ready-file once listening. --drop-after N makes the
server cut the connection once N bytes of an upload have arrived, as a failing server would.
--login-folder PATH starts each session there (a folder under the root, as a host's login folder
under its server's root).
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--drop-after", type=int, default=0)
    parser.add_argument("--login-folder")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    tls = bool(args.cert)
    base_handler = TLS_FTPHandler if tls else FTPHandler
    base_dtp = TLS_DTPHandler if tls else DTPHandler

    class DroppingDTP(base_dtp):
        received = 0  # bytes of uploads so far, over all connections

        def readable(self):
            # libcurl starts TLS on a data connection as soon as it is open, before its STOR
            # reaches the server; pyftpdlib would take that early ClientHello for a hang-up.
            if tls and not self.receive and not self._initialized:
                return False
            return super().readable()

        def recv(self, buffer_size):
            data = super().recv(buffer_size)
            DroppingDTP.received += len(data)
            if args.drop_after and DroppingDTP.received >= args.drop_after:
                # Both connections go, with no reply: the server vanished mid-file.
                os._exit(0)
            return data

    class Handler(base_handler):
        def on_login(self, username):
            if args.login_folder:
                self.fs.cwd = args.login_folder

    Handler.authorizer = authorizer
    Handler.dtp_handler = DroppingDTP
    Handler.passive_ports = None
    if tls:
        Handler.certfile = args.cert
        Handler.keyfile = args.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    with open(args.ready_file + ".tmp", "w") as ready:
        ready.write(str(port))
    os.rename(args.ready_file + ".tmp", args.ready_file)
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    main()
