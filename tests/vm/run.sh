#!/bin/sh
# make vm-check: boots a guest kernel with gpio-sim under qemu (TCG, one CPU,
# an instruction-counted clock: timing inside is exact whatever the host is
# doing), runs guest-tests.sh there against the programs of BUILD, and fails
# loudly, with the guest's console, unless every check ran and passed.
# With "bench", runs guest-bench.sh instead and prints its figures.
#
#   tests/vm/run.sh BUILD [tests|bench] [x86_64|arm64|armhf]
#
# x86_64 (the default) boots an x86_64 guest with BUILD's native programs.
# arm64 boots an arm64 guest (qemu's virt machine) with BUILD's arm64
# programs; armhf boots the same guest, its 32-bit compatibility layer on,
# with BUILD's armhf programs, as 32-bit Raspberry Pi OS runs on a Pi 4 or 5.
# A cross BUILD has no pulsegen that runs here: the recordings come from
# VM_PULSEGEN (default build-vm/pulsegen).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD [tests|bench] [x86_64|arm64|armhf]}" && pwd)
mode=${2:-tests}
arch=${3:-x86_64}
timeout_seconds=${VM_TIMEOUT:-1200}
case $arch in
  x86_64) kernel_arch=x86_64; pulsegen="$build/pulsegen" ;;
  arm64 | armhf) kernel_arch=arm64; pulsegen=${VM_PULSEGEN:-$here/../../build-vm/pulsegen} ;;
  *) echo "$0: unknown architecture '$arch' (x86_64, arm64 or armhf)" >&2; exit 2 ;;
esac

kernel=$("$here/build-kernel.sh" "$kernel_arch")
work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-vm-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root/bin" "$root/data" "$root/tests" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"

# busybox and its applets, our programs and tools, and the libraries they
# load: ldd's for native programs; the cross toolchain's C and C++ runtime,
# at the paths Debian's loaders look in, for cross-built ones.
busybox=/bin/busybox
if [ "$kernel_arch" = arm64 ]; then
  busybox=$("$here/guest-busybox.sh" arm64)
fi
cp "$busybox" "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
programs="$build/thermowatch $build/codecatch $build/pulsecap $build/pulsesend $build/tests/vm/line_driver
          $build/tests/vm/line_sampler $build/tests/vm/line_info
          $build/tests/vm/run_as $build/tests/vm/busy $build/tests/vm/clock_now"
copy_runtime() {  # SYSROOT_LIB MULTIARCH LOADER
  mkdir -p "$root/lib/$2"
  cp -L "$1/$3" "$root/lib/$3"
  for lib in libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1; do cp -L "$1/$lib" "$root/lib/$2/"; done
}
case $arch in
  arm64) copy_runtime /usr/aarch64-linux-gnu/lib aarch64-linux-gnu ld-linux-aarch64.so.1 ;;
  armhf) copy_runtime /usr/arm-linux-gnueabihf/lib arm-linux-gnueabihf ld-linux-armhf.so.3 ;;
esac
for p in $programs; do
  cp "$p" "$root/bin/"
  [ "$arch" = x86_64 ] || continue
  for lib in $(ldd "$p" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
cp "$here/../fake-php/php" "$root/bin/php"
cp "$here/guest-init.sh" "$root/init"
cp "$here/guest-tests.sh" "$here/guest-bench.sh" "$here/guest-checks.sh" "$root/tests/"
chmod 755 "$root/init" "$root/bin/php"
echo '<?php // stand-in: php here is tests/fake-php' > "$root/data/s.php"

# The recordings line_driver plays.
# Sent 2 s after codecatch holds the line: well after its presence probe.
# A pulse timer's one-second timeout covers the wait and the pulse together,
# so a lock that began just before a timeout would be cut; a short LOW of
# receiver noise 0.2 s before the frame starts the lock's wait afresh, as the
# noise of a real receiver always does.
"$pulsegen" high:1800000 low:100 high:200000 remote:12345678 high:200000 > "$root/data/remote.ook"
"$pulsegen" --gap 4000000 high:200000 probe:21,1,5 probe:3,0,7 high:1000000 \
  > "$root/data/probes.ook"

"$pulsegen" --gap 4000000 high:200000 probe:21,1,5 probe:3,0,7 probe:127,1,15 high:1000000 \
  > "$root/data/three-probes.ook"
# A frame cut after four data pulses by a burst of 3000 edges 20 us apart
# (from 0.5 s to 0.56 s), then a whole frame.
burst=$(printf '20,%.0s' $(seq 1499))
"$pulsegen" --gap 0 high:200000 raw:2725,1000,2500,1000,2500 > "$root/data/lost.ook"
"$pulsegen" --gap 0 --high 20 high:300000 "raw:${burst}20" >> "$root/data/lost.ook"
"$pulsegen" high:5000000 probe:21,1,5 high:1000000 >> "$root/data/lost.ook"

# For the benchmark: 10 s of receiver noise, and twelve probe frames 4 s apart.
"$pulsegen" --noise 9000 --repeat 3 --seed 5 raw:100 > "$root/data/noise.ook"
set --
for n in $(seq 12); do set -- "$@" "probe:$((n + 10)),1,5"; done
"$pulsegen" --gap 4000000 high:200000 "$@" > "$root/data/twelve.ook"

(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

console="$work/console.log"
echo "Booting the $arch test guest (qemu, TCG, -icount; up to $timeout_seconds s) ..."
status=0
if [ "$kernel_arch" = x86_64 ]; then
  timeout "$timeout_seconds" qemu-system-x86_64 -accel tcg -smp 1 -icount shift=0,sleep=off -m 512 \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 radio433=$mode" -nographic -no-reboot \
    < /dev/null > "$console" 2>&1 || status=$?
else
  timeout "$timeout_seconds" qemu-system-aarch64 -M virt -cpu cortex-a72 -accel tcg -smp 1 \
    -icount shift=0,sleep=off -m 512 -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyAMA0 quiet panic=-1 radio433=$mode" -nographic -no-reboot \
    < /dev/null > "$console" 2>&1 || status=$?
fi

if [ "$mode" = bench ]; then
  grep -a 'radio433-bench: ' "$console" | tr -d '\r' | sed 's/^radio433-bench: //'
  if ! grep -aq 'radio433-bench: done' "$console"; then
    echo "vm bench FAILED (qemu status $status): the benchmark did not run to its end."
    tr -d '\r' < "$console"
    exit 1
  fi
  exit 0
fi

label() { if [ "$arch" = armhf ]; then echo "armhf on arm64"; else echo "$arch"; fi; }
. "$here/guest-summary.sh"
guest_summary "guest $(label)" "$status" "$console"
