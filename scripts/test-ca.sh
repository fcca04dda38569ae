#!/usr/bin/env bash
# test-ca.sh DIR HOSTNAME...: a test certificate authority (DIR/ca.pem) and a
# server certificate it signed (DIR/server.pem, key DIR/server-key.pem, mode
# 0600), P-256, naming the host names given and 127.0.0.1. Clients trust the
# authority through SSL_CERT_FILE or curl's --cacert. Idempotent: existing
# files that name the same hosts are kept.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DIR HOSTNAME..." >&2; exit 64; }
dir=$1; shift
mkdir -p "$dir"
cd "$dir"
umask 077

names=""
for host in "$@"; do names+="DNS:$host,"; done
names+="IP:127.0.0.1"

if [ -s ca.pem ] && [ -s server.pem ] && [ -s server-key.pem ] && [ "$(cat server.names 2>/dev/null)" = "$names" ]; then
  exit 0
fi

openssl ecparam -name prime256v1 -genkey -noout -out ca-key.pem
openssl req -x509 -new -key ca-key.pem -sha256 -days 3650 -subj "/CN=Vantely Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out server-key.pem
openssl req -new -key server-key.pem -subj "/CN=$1" -out server.csr 2>/dev/null
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$names
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -sha256 -days 825 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 0600 server-key.pem ca-key.pem
chmod 0644 ca.pem server.pem
echo "$names" > server.names
