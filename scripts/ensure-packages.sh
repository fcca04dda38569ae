#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, touching apt only
# when something is missing, so a warm machine starts straight away.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld gdb
  libssl-dev openssl libutf8proc-dev nlohmann-json3-dev libboost1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography python3-openssl
  tigervnc-standalone-server tigervnc-tools vncsnapshot
  iproute2 nftables coturn socat iperf3 gnutls-bin
  libavahi-client-dev avahi-daemon avahi-utils dbus-daemon dbus-bin
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libsqlite3-dev curl python3-websockets
  tayga miniupnpd-nftables miniupnpc natpmpc strace
  libarchive-dev libarchive-tools unzip
  systemd desktop-file-utils xdg-utils
  xfsprogs e2fsprogs
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins
  xvfb openbox xdotool imagemagick libvncserver-dev libxcb1-dev
  libqrencode-dev zbar-tools xclip
  at-spi2-core libglib2.0-bin python3-pyatspi trayer x11-utils
)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
