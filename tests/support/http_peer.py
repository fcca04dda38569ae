#!/usr/bin/env python3
"""A scripted HTTP/1.1 server for tests of our HTTP clients.

It listens on 127.0.0.1 (over TLS when given a certificate and key), prints
"port N", and answers every request the same way, printing
"header NAME: VALUE" for each of its header fields in order and then
"request METHOD PATH BODY-LENGTH". The answer:

  --status CODE         the status (200 by default)
  --location URL        a Location header
  --body-file PATH      the body is this file's contents
  --body-bytes N        the body is N bytes of "x"
  --chunked             the body goes in chunks, without a Content-Length
  --declare N           declares a Content-Length of N whatever the body
  --silent              reads the request and never answers

It serves until its standard input ends, so it never outlives its test.
"""
import argparse
import http.server
import ssl
import sys
import threading

CHUNK = 4096


def handler_for(arguments, body):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length", "0"))
            received = self.rfile.read(length) if length else b""
            for name, value in self.headers.items():
                print("header", name + ":", value, flush=True)
            print("request", self.command, self.path, len(received), flush=True)
            if arguments.silent:
                threading.Event().wait()
            self.send_response(arguments.status)
            if arguments.location:
                self.send_header("Location", arguments.location)
            self.send_header("Content-Type", "application/json")
            if arguments.chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(arguments.declare if arguments.declare is not None
                                                       else len(body)))
            self.end_headers()
            try:
                if arguments.chunked:
                    for start in range(0, len(body), CHUNK):
                        piece = body[start:start + CHUNK]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.write(b"0\r\n\r\n")
                else:
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

        do_GET = answer
        do_POST = answer

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--location")
    parser.add_argument("--body-file")
    parser.add_argument("--body-bytes", type=int)
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--declare", type=int)
    parser.add_argument("--silent", action="store_true")
    arguments = parser.parse_args()
    body = b""
    if arguments.body_file:
        with open(arguments.body_file, "rb") as file:
            body = file.read()
    elif arguments.body_bytes is not None:
        body = b"x" * arguments.body_bytes

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(arguments, body))
    server.daemon_threads = True
    if arguments.certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.certificate, arguments.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    sys.exit(main())
