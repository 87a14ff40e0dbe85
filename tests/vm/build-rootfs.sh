#!/bin/sh
# Builds the root file system of the systemd guest: Debian 12 from its
# minimal variant (minbase), with systemd, udev, php-cli and php-sqlite3, as
# a tarball, made by mmdebstrap from the apt sources this machine is
# configured with; none of the host's apt setup is left inside. Cached
# outside the clone, keyed by this script and those sources, so a machine
# builds it once. Prints the tarball's path.
#   tests/vm/build-rootfs.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/apt-sources.sh"
if [ -z "$sources" ]; then
  echo "$0: this machine has no apt sources to build the guest from" >&2
  exit 1
fi
# shellcheck disable=SC2086 # sources is words
key=$(cat "$0" $sources | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/radio433/vm-rootfs-$key.tar"
if [ -f "$cache" ]; then
  echo "$cache"
  exit 0
fi
mkdir -p "$(dirname "$cache")"
echo "Building the systemd guest's root file system (mmdebstrap, Debian 12 minbase) ..." >&2
log="$cache.log"
# What the package depends on (php with SQLite, libmosquitto), dbus for
# systemctl's bus, procps for the checks; the guest logs in nowhere: no
# getty on its console.
# shellcheck disable=SC2086 # sources is words
if ! mmdebstrap --variant=minbase --mode=root --format=tar \
     --include=systemd,systemd-sysv,udev,dbus,php-cli,php-sqlite3,adduser,init-system-helpers,procps,libmosquitto1 \
     --customize-hook='rm -f "$1"/etc/apt/sources.list "$1"/etc/apt/sources.list.d/*' \
     --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/*.bin' \
     --customize-hook='echo radio433-guest > "$1"/etc/hostname' \
     --customize-hook='chroot "$1" systemctl mask serial-getty@ttyS0.service getty@tty1.service systemd-timesyncd.service apt-daily.timer apt-daily-upgrade.timer e2scrub_reap.service >/dev/null 2>&1 || true' \
     --customize-hook='chroot "$1" passwd -d root' \
     bookworm "$cache.tmp" $sources >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "$0: mmdebstrap failed" >&2
  rm -f "$cache.tmp"
  exit 1
fi
mv "$cache.tmp" "$cache"
echo "$cache"
