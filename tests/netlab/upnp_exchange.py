#!/usr/bin/env python3
"""One exchange with a UPnP gateway, its answer written byte for byte.

  upnp_exchange.py get HOST PORT PATH
      a GET of PATH; the whole HTTP response (status line, headers, body) to stdout
  upnp_exchange.py soap HOST PORT PATH SERVICE ACTION [NAME=VALUE...]
      a SOAP action POSTed to the control PATH, arguments in the given order;
      the whole HTTP response to stdout
  upnp_exchange.py ssdp TARGET SECONDS
      an M-SEARCH for TARGET to 239.255.255.250:1900; every answer heard within
      SECONDS goes to stdout, each preceded by a line "== FROM BYTES"

Run inside the namespace of a LAN client (netlab.sh exec PREFIX ua ...). The
answers are the router's own bytes, so they serve as test fixtures.
"""

import socket
import sys
import time
from xml.sax.saxutils import escape

MAXIMUM_RESPONSE = 1 << 20


def exchange(host, port, request):
    with socket.create_connection((host, int(port)), timeout=10) as connection:
        connection.sendall(request)
        received = bytearray()
        while len(received) < MAXIMUM_RESPONSE:
            piece = connection.recv(65536)
            if not piece:
                break
            received += piece
    return bytes(received)


def get(host, port, path):
    head = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n"
    return exchange(host, port, head.encode())


def soap(host, port, path, service, action, *arguments):
    pairs = [argument.split("=", 1) for argument in arguments]
    inner = "".join(f"<{name}>{escape(value)}</{name}>" for name, value in pairs)
    body = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="{service}">{inner}</u:{action}></s:Body></s:Envelope>\r\n').encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: {host}:{port}\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
            f"SOAPAction: \"{service}#{action}\"\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    return exchange(host, port, head.encode() + body)


def ssdp(target, seconds):
    search = (f"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: {target}\r\n"
              'MAN: "ssdp:discover"\r\nMX: 1\r\n\r\n').encode()
    heard = bytearray()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
        sock.sendto(search, ("239.255.255.250", 1900))
        end = time.monotonic() + float(seconds)
        while (left := end - time.monotonic()) > 0:
            sock.settimeout(left)
            try:
                datagram, sender = sock.recvfrom(4096)
            except socket.timeout:
                break
            heard += f"== {sender[0]}:{sender[1]} {len(datagram)}\n".encode() + datagram
    return bytes(heard)


def main(argv):
    commands = {"get": get, "soap": soap, "ssdp": ssdp}
    if len(argv) < 2 or argv[1] not in commands:
        sys.exit(__doc__)
    sys.stdout.buffer.write(commands[argv[1]](*argv[2:]))


if __name__ == "__main__":
    main(sys.argv)
