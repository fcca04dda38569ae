"""A TLS 1.3 client over pyOpenSSL that prints its keying-material export.

Usage: exporter_client.py PORT CERT KEY PROTOCOL LABEL CONTEXT_HEX LENGTH

Connects to 127.0.0.1:PORT with the identity in CERT and KEY (PEM), offers
PROTOCOL, accepts any server certificate, prints the exporter's output for
LABEL and CONTEXT as hex, then holds the connection until its standard input
ends, and finishes it with a close_notify alert.
"""

import socket
import sys

from OpenSSL import SSL


def main(port, cert, key, protocol, label, context_hex, length):
    context = SSL.Context(SSL.TLS_METHOD)
    context.set_min_proto_version(SSL.TLS1_3_VERSION)
    context.use_certificate_file(cert)
    context.use_privatekey_file(key)
    context.set_verify(SSL.VERIFY_PEER, lambda *arguments: True)
    context.set_alpn_protos([protocol.encode()])
    connection = SSL.Connection(context, socket.create_connection(("127.0.0.1", int(port))))
    connection.set_connect_state()
    connection.do_handshake()
    material = connection.export_keying_material(label.encode(), int(length), bytes.fromhex(context_hex))
    print(material.hex(), flush=True)
    sys.stdin.read()
    connection.shutdown()
    connection.close()


if __name__ == "__main__":
    main(*sys.argv[1:])
