#!/bin/sh
# Installs the Debian packages a make target needs, when any is missing.
# Usage: scripts/install-deps.sh build|deb|demo|check|vm|bench|cross
set -eu

case "${1:-}" in
  build) packages="cmake g++ make pkg-config libmosquitto-dev" ;;
  deb)   packages="cmake g++ make pkg-config libmosquitto-dev dpkg-dev help2man file" ;;
  demo)  packages="cmake g++ make pkg-config libmosquitto-dev php-cli php-sqlite3" ;;
  bench) packages="cmake g++ make pkg-config libmosquitto-dev rtl-433 mosquitto mosquitto-clients time" ;;
  check) packages="cmake g++ make pkg-config libmosquitto-dev mosquitto mosquitto-clients openssl libgtest-dev php-cli php-sqlite3 php-pgsql postgresql rtl-433 sigrok-cli librsvg2-bin util-linux iproute2 clang libclang-rt-dev dpkg-dev help2man lintian time" ;;
  vm)    packages="cmake g++ make pkg-config libmosquitto-dev linux-source-6.1 flex bison bc libelf-dev libssl-dev qemu-system-x86 busybox-static cpio
                 qemu-system-arm g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
                 mmdebstrap e2fsprogs dpkg-dev help2man file" ;;
  cross) packages="cmake make googletest g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user" ;;
  *) echo "usage: $0 build|deb|demo|check|vm|bench|cross" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  as_root="none"
fi

# The arm64 guest's shell is Debian's arm64 busybox-static, fetched by
# tests/vm/guest-busybox.sh: dpkg must know the architecture.
if [ "$1" = vm ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  [ "$as_root" = none ] && { echo "$0: need root or sudo to add the arm64 architecture" >&2; exit 1; }
  echo "Adding the arm64 architecture (for the arm64 guest's busybox)"
  $as_root dpkg --add-architecture arm64
  $as_root apt-get update
fi

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$as_root" = none ]; then
  echo "$0: need root or sudo to install:$missing" >&2
  exit 1
fi
echo "Installing:$missing"
$as_root apt-get update
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
