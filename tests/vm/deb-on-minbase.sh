#!/bin/sh
# make deb on the smallest Debian 12 (mmdebstrap --variant=minbase, from
# this machine's apt sources): the dependency script must install all that
# the package build needs (CPack's Debian generator needs the file program,
# which nothing else pulls in), so that make deb works on any Debian.
# Needs root; the chroot is thrown away.
#   tests/vm/deb-on-minbase.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/apt-sources.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-minbase-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The project as a clean clone has it: what git tracks.
git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 tar -cf "$work/src.tar")
log="$work/build.log"
echo "make deb on Debian 12 minbase (mmdebstrap) ..."
# shellcheck disable=SC2086 # sources is words
if ! mmdebstrap --variant=minbase --mode=root --format=null \
     --customize-hook="mkdir \"\$1/src\" && tar -xf '$work/src.tar' -C \"\$1/src\"" \
     --customize-hook='chroot "$1" sh -c "cd /src && scripts/install-deps.sh deb && make deb JOBS=$(nproc)"' \
     --customize-hook='ls "$1"/src/build-deb/radio433_*.deb' \
     bookworm "$work/null" $sources >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "deb on minbase FAILED: make deb does not work on a minimal Debian"
  exit 1
fi
grep -o 'radio433_[^ /]*\.deb' "$log" | tail -n 1 | sed 's/^/deb on minbase: built /'
