#!/bin/sh
# Prints the path of a static busybox for the guest's architecture: Debian's
# busybox-static of that architecture, fetched once with apt-get download
# (the architecture must be known to dpkg: dpkg --add-architecture, then
# apt-get update) and cached beside the guest kernels.
#   tests/vm/guest-busybox.sh arm64
set -eu
arch=${1:?usage: $0 ARCH}
cache="${XDG_CACHE_HOME:-$HOME/.cache}/radio433"
version=$(apt-cache policy "busybox-static:$arch" 2>/dev/null | sed -n 's/^ *Candidate: //p')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  echo "$0: no busybox-static:$arch to be had: run dpkg --add-architecture $arch, then apt-get update" >&2
  exit 1
fi
file="$cache/busybox-$arch-$(printf '%s' "$version" | tr -c 'A-Za-z0-9.+-' '_')"
if [ ! -x "$file" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-busybox-XXXXXX")
  chmod 755 "$work"  # apt downloads as its own user
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download "busybox-static:$arch" >/dev/null)
  dpkg-deb -x "$work"/busybox-static_*.deb "$work/x"
  mkdir -p "$cache"
  cp "$work/x/bin/busybox" "$file.tmp"
  mv "$file.tmp" "$file"
fi
echo "$file"
