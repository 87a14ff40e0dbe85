#!/bin/sh
# Builds the guest kernel for the real-kernel GPIO tests from Debian's
# linux-source-6.1 package: tinyconfig with kernel.config merged over it for
# x86_64 (the default), kernel-arm64.config for arm64, cross-built with
# Debian's aarch64-linux-gnu compiler. The image is cached outside the
# clone, keyed by the architecture, the fragment and the package version,
# so a machine builds it once. Prints the image's path.
#   tests/vm/build-kernel.sh [x86_64|arm64]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
arch=${1:-x86_64}
case $arch in
  x86_64) fragment="$here/kernel.config"; make_arch=""; image=arch/x86/boot/bzImage; target=bzImage ;;
  arm64) fragment="$here/kernel-arm64.config"; make_arch="ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-"
         image=arch/arm64/boot/Image; target=Image ;;
  *) echo "$0: unknown architecture '$arch'" >&2; exit 2 ;;
esac
tarball=$(ls /usr/src/linux-source-6.1.tar.xz 2>/dev/null || true)
if [ -z "$tarball" ]; then
  echo "$0: /usr/src/linux-source-6.1.tar.xz is missing (Debian package linux-source-6.1)" >&2
  exit 1
fi
version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
key=$(printf '%s\n' "$version" | cat - "$fragment" | sha256sum | cut -c1-16)
# The x86_64 cache keeps the name it always had.
[ "$arch" = x86_64 ] && name=vm-kernel-$key || name=vm-kernel-$arch-$key
cache="${XDG_CACHE_HOME:-$HOME/.cache}/radio433/$name"
if [ -f "$cache/$target" ]; then
  echo "$cache/$target"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-kernel-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "Building the $arch guest kernel (linux-source-6.1 $version) in $work ..." >&2
tar -xf "$tarball" -C "$work"
src=$(echo "$work"/linux-source-6.1)
log="$work/build.log"
# shellcheck disable=SC2086 # make_arch is words
if ! (cd "$src" && make $make_arch tinyconfig &&
      env $make_arch scripts/kconfig/merge_config.sh -m .config "$fragment" &&
      make $make_arch olddefconfig &&
      make $make_arch -j"$(nproc)" $target) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "$0: the kernel build failed" >&2
  exit 1
fi
# Every option asked for must have made it into the configuration.
missing=$(grep '^CONFIG_' "$fragment" | while read -r line; do
  grep -qx "$line" "$src/.config" || echo "$line"
done)
if [ -n "$missing" ]; then
  echo "$0: the kernel configuration lacks:" $missing >&2
  exit 1
fi
mkdir -p "$cache"
cp "$src/$image" "$cache/$target.tmp"
mv "$cache/$target.tmp" "$cache/$target"
echo "$cache/$target"
