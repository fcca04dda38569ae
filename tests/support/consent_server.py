#!/usr/bin/env python3
"""A scripted Screen Sharing server that asks for a guest's consent.

It listens on 127.0.0.1, prints "port N", and plays the server's side of a
guest consent opening on every connection, printing one line per step:

  banner            sends --banner (12 bytes); prints "version TEXT" for the reply
  security types    sends the count and --types; prints "choice N"
  key exchange      sends --generator and --key-length (16 bits each, big-endian)
                    and twice the key length of bytes; prints "response N" for
                    the key length + 128 bytes it reads back
  consent           after --delay seconds sends the accepted result 00000000
                    ("accepted"), or with --refuse 00000001 ("refused") and hangs up
  initialisation    prints "client-init HEX" for the one byte it reads, opens the
                    RFB server at --vnc HOST:PORT with security None as a shared
                    client and relays its ServerInit
                    ("server-init NAME-LENGTH"), then splices the two
                    connections until either ends ("spliced")

It serves until its standard input ends, so it never outlives its test.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the peer hung up")
        data += chunk
    return data


def say(*words):
    print(*words, flush=True)


def open_vnc_server(address):
    """The RFB opening of RFC 6143 against the real server, up to its ServerInit."""
    host, port = address.rsplit(":", 1)
    server = socket.create_connection((host, int(port)))
    read_exactly(server, 12)
    server.sendall(b"RFB 003.008\n")
    count = read_exactly(server, 1)[0]
    if 1 not in read_exactly(server, count):
        raise ConnectionError("the server offers no security None")
    server.sendall(bytes([1]))
    if read_exactly(server, 4) != bytes(4):
        raise ConnectionError("the server refused security None")
    server.sendall(b"\x01")  # ClientInit: shared
    header = read_exactly(server, 24)
    name_length = struct.unpack(">I", header[20:24])[0]
    return server, header + read_exactly(server, name_length), name_length


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for connection in (source, target):
        try:
            connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(guest, arguments):
    with guest:
        guest.sendall(arguments.banner.encode().decode("unicode_escape").encode())
        say("version", read_exactly(guest, 12).decode(errors="replace").strip())
        types = bytes.fromhex(arguments.types)
        guest.sendall(bytes([len(types)]) + types)
        say("choice", read_exactly(guest, 1)[0])
        guest.sendall(struct.pack(">HH", arguments.generator, arguments.key_length))
        guest.sendall(os.urandom(2 * arguments.key_length))
        say("response", len(read_exactly(guest, arguments.key_length + 128)))
        time.sleep(arguments.delay)
        if arguments.refuse:
            guest.sendall(struct.pack(">I", 1))
            say("refused")
            return
        guest.sendall(bytes(4))
        say("accepted")
        shared = read_exactly(guest, 1)
        say("client-init", shared.hex())
        server, server_init, name_length = open_vnc_server(arguments.vnc)
        with server:
            guest.sendall(server_init)
            say("server-init", name_length)
            towards_server = threading.Thread(target=pump, args=(guest, server), daemon=True)
            towards_server.start()
            pump(server, guest)
            towards_server.join()
        say("spliced")


def serve_safely(guest, arguments):
    try:
        serve(guest, arguments)
    except (OSError, ConnectionError) as error:
        say("ended", type(error).__name__)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--banner", default="RFB 003.008\\n")
    parser.add_argument("--types", default="1e20")
    parser.add_argument("--generator", type=int, default=2)
    parser.add_argument("--key-length", type=int, default=128)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--vnc")
    arguments = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    say("port", listener.getsockname()[1])

    def accept():
        while True:
            guest, _ = listener.accept()
            threading.Thread(target=serve_safely, args=(guest, arguments), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    sys.exit(main())
