"""Writes the throw-away TLS identities of the transport tests into DIR.

Usage: make_test_certificates.py DIR

For each P-256 identity NAME in (device, peer): NAME.der (the self-signed
certificate), NAME.scalar (the 32-byte private scalar), NAME.pem and
NAME-key.pem. Besides: rsa.pem and rsa-key.pem (a self-signed RSA identity),
chained.pem (a P-256 leaf followed by its issuer), chained-key.pem,
chained.der (the leaf alone), issuer.pem (the issuer alone); and the
self-signed P-256 identities oversized (a certificate with 20000 bytes of
padding), large (2200 bytes of padding) and expired (valid until yesterday),
each as NAME.pem, NAME-key.pem and NAME.der.
"""

import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID


def certificate(subject_key, subject, issuer_key, issuer, is_authority=False, padding=0, expired=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    if expired:
        now -= datetime.timedelta(days=2)
    builder = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
        .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
        .public_key(subject_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=1))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.BasicConstraints(ca=is_authority, path_length=None), critical=True)
    )
    if padding:
        padding_oid = x509.ObjectIdentifier("1.3.6.1.4.1.55555.1")
        builder = builder.add_extension(x509.UnrecognizedExtension(padding_oid, b"\x00" * padding), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def main(directory):
    for name in ("device", "peer"):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = certificate(key, "test " + name, key, "test " + name)
        write(directory, name + ".der", cert.public_bytes(serialization.Encoding.DER))
        write(directory, name + ".scalar", key.private_numbers().private_value.to_bytes(32, "big"))
        write(directory, name + ".pem", pem(cert))
        write(directory, name + "-key.pem", key_pem(key))

    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    write(directory, "rsa.pem", pem(certificate(rsa_key, "test rsa", rsa_key, "test rsa")))
    write(directory, "rsa-key.pem", key_pem(rsa_key))

    issuer_key = ec.generate_private_key(ec.SECP256R1())
    issuer = certificate(issuer_key, "test issuer", issuer_key, "test issuer", is_authority=True)
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    leaf = certificate(leaf_key, "test leaf", issuer_key, "test issuer")
    write(directory, "chained.pem", pem(leaf) + pem(issuer))
    write(directory, "chained-key.pem", key_pem(leaf_key))
    write(directory, "chained.der", leaf.public_bytes(serialization.Encoding.DER))
    write(directory, "issuer.pem", pem(issuer))

    for name, options in (("oversized", {"padding": 20000}), ("large", {"padding": 2200}),
                          ("expired", {"expired": True})):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = certificate(key, "test " + name, key, "test " + name, **options)
        write(directory, name + ".pem", pem(cert))
        write(directory, name + "-key.pem", key_pem(key))
        write(directory, name + ".der", cert.public_bytes(serialization.Encoding.DER))


if __name__ == "__main__":
    main(sys.argv[1])
