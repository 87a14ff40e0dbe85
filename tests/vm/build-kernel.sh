#!/bin/sh
# Builds the guest kernel for the real-kernel GPIO tests from Debian's
# linux-source-6.1 package: tinyconfig with kernel.config merged over it.
# The image is cached outside the clone, keyed by the fragment and the
# package version, so a machine builds it once. Prints the image's path.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tarball=$(ls /usr/src/linux-source-6.1.tar.xz 2>/dev/null || true)
if [ -z "$tarball" ]; then
  echo "$0: /usr/src/linux-source-6.1.tar.xz is missing (Debian package linux-source-6.1)" >&2
  exit 1
fi
version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
key=$(printf '%s\n' "$version" | cat - "$here/kernel.config" | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/radio433/vm-kernel-$key"
if [ -f "$cache/bzImage" ]; then
  echo "$cache/bzImage"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-kernel-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "Building the guest kernel (linux-source-6.1 $version) in $work ..." >&2
tar -xf "$tarball" -C "$work"
src=$(echo "$work"/linux-source-6.1)
log="$work/build.log"
if ! (cd "$src" && make tinyconfig &&
      scripts/kconfig/merge_config.sh -m .config "$here/kernel.config" &&
      make olddefconfig &&
      make -j"$(nproc)" bzImage) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "$0: the kernel build failed" >&2
  exit 1
fi
# Every option asked for must have made it into the configuration.
missing=$(grep '^CONFIG_' "$here/kernel.config" | while read -r line; do
  grep -qx "$line" "$src/.config" || echo "$line"
done)
if [ -n "$missing" ]; then
  echo "$0: the kernel configuration lacks:" $missing >&2
  exit 1
fi
mkdir -p "$cache"
cp "$src/arch/x86/boot/bzImage" "$cache/bzImage.tmp"
mv "$cache/bzImage.tmp" "$cache/bzImage"
echo "$cache/bzImage"
