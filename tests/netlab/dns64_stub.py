#!/usr/bin/env python3
"""A DNS64 stand-in for tests: answers the AAAA query for ipv4only.arpa with
192.0.0.170 and 192.0.0.171 embedded in a NAT64 prefix (RFC 6052), and every
other question with an empty answer. Prints its port, then serves until its
standard input closes."""

import argparse
import ipaddress
import select
import socket
import struct
import sys

WELL_KNOWN = [ipaddress.IPv4Address("192.0.0.170"), ipaddress.IPv4Address("192.0.0.171")]


def synthesize(prefix: ipaddress.IPv6Network, ipv4: ipaddress.IPv4Address) -> bytes:
    length = prefix.prefixlen
    out = bytearray(prefix.network_address.packed)
    position = length // 8
    for byte in ipv4.packed:
        if position == 8:  # the reserved "u" octet stays zero
            position += 1
        out[position] = byte
        position += 1
    return bytes(out)


def question_name(message: bytes, offset: int):
    labels = []
    while True:
        length = message[offset]
        offset += 1
        if length == 0:
            return ".".join(labels).lower(), offset
        labels.append(message[offset:offset + length].decode("ascii", "replace"))
        offset += length


def answer(query: bytes, prefix: ipaddress.IPv6Network) -> bytes:
    ident, _flags, questions = struct.unpack("!HHH", query[:6])
    if questions != 1:
        return b""
    name, end = question_name(query, 12)
    qtype, qclass = struct.unpack("!HH", query[end:end + 4])
    question = query[12:end + 4]
    records = []
    if name == "ipv4only.arpa" and qtype == 28 and qclass == 1:
        for ipv4 in WELL_KNOWN:
            records.append(struct.pack("!HHHIH", 0xC00C, 28, 1, 60, 16) + synthesize(prefix, ipv4))
    header = struct.pack("!HHHHHH", ident, 0x8180, 1, len(records), 0, 0)
    return header + question + b"".join(records)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--prefix", default="64:ff9b::/96")
    arguments = parser.parse_args()
    prefix = ipaddress.IPv6Network(arguments.prefix)
    family = socket.AF_INET6 if ":" in arguments.listen else socket.AF_INET
    server = socket.socket(family, socket.SOCK_DGRAM)
    server.bind((arguments.listen, arguments.port))
    print(server.getsockname()[1], flush=True)
    while True:
        ready, _, _ = select.select([server, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if server in ready:
            query, peer = server.recvfrom(4096)
            try:
                reply = answer(query, prefix)
            except (IndexError, struct.error):
                continue
            if reply:
                server.sendto(reply, peer)


if __name__ == "__main__":
    main()
