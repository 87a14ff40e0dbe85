#!/bin/sh
# make vm-check: boots a guest kernel with gpio-sim under qemu (TCG, one CPU,
# an instruction-counted clock: timing inside is exact whatever the host is
# doing), runs guest-tests.sh there against the programs of BUILD, and fails
# loudly, with the guest's console, unless every check ran and passed.
# With "bench", runs guest-bench.sh instead and prints its figures.
#
#   tests/vm/run.sh BUILD [bench]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILD [bench]}" && pwd)
mode=${2:-tests}
timeout_seconds=${VM_TIMEOUT:-1200}

kernel=$("$here/build-kernel.sh")
work=$(mktemp -d "${TMPDIR:-/tmp}/radio433-vm-XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root/bin" "$root/data" "$root/tests" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"

# busybox and its applets, our programs and tools, and the libraries they load.
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
programs="$build/thermowatch $build/codecatch $build/pulsecap $build/tests/vm/line_driver $build/tests/vm/line_info
          $build/tests/vm/run_as $build/tests/vm/busy"
for p in $programs; do
  cp "$p" "$root/bin/"
  for lib in $(ldd "$p" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
cp "$here/../fake-php/php" "$root/bin/php"
cp "$here/guest-init.sh" "$root/init"
cp "$here/guest-tests.sh" "$here/guest-bench.sh" "$root/tests/"
chmod 755 "$root/init" "$root/bin/php"
echo '<?php // stand-in: php here is tests/fake-php' > "$root/data/s.php"

# The recordings line_driver plays.
"$build/pulsegen" high:1000000 remote:12345678 high:200000 > "$root/data/remote.ook"
"$build/pulsegen" --gap 4000000 high:200000 probe:21,1,5 probe:3,0,7 high:1000000 \
  > "$root/data/probes.ook"

"$build/pulsegen" --gap 4000000 high:200000 probe:21,1,5 probe:3,0,7 probe:127,1,15 high:1000000 \
  > "$root/data/three-probes.ook"
# A frame cut after four data pulses by a burst of 3000 edges 20 us apart
# (from 0.5 s to 0.56 s), then a whole frame.
burst=$(printf '20,%.0s' $(seq 1499))
"$build/pulsegen" --gap 0 high:200000 raw:2725,1000,2500,1000,2500 > "$root/data/lost.ook"
"$build/pulsegen" --gap 0 --high 20 high:300000 "raw:${burst}20" >> "$root/data/lost.ook"
"$build/pulsegen" high:5000000 probe:21,1,5 high:1000000 >> "$root/data/lost.ook"

# For the benchmark: 10 s of receiver noise, and twelve probe frames 4 s apart.
"$build/pulsegen" --noise 9000 --repeat 3 --seed 5 raw:100 > "$root/data/noise.ook"
set --
for n in $(seq 12); do set -- "$@" "probe:$((n + 10)),1,5"; done
"$build/pulsegen" --gap 4000000 high:200000 "$@" > "$root/data/twelve.ook"

(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

console="$work/console.log"
echo "Booting the test guest (qemu, TCG, -icount; up to $timeout_seconds s) ..."
status=0
timeout "$timeout_seconds" qemu-system-x86_64 -accel tcg -smp 1 -icount shift=0,sleep=off -m 512 \
  -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1 radio433=$mode" -nographic -no-reboot \
  < /dev/null > "$console" 2>&1 || status=$?

if [ "$mode" = bench ]; then
  grep -a 'radio433-bench: ' "$console" | tr -d '\r' | sed 's/^radio433-bench: //'
  if ! grep -aq 'radio433-bench: done' "$console"; then
    echo "vm bench FAILED (qemu status $status): the benchmark did not run to its end."
    tr -d '\r' < "$console"
    exit 1
  fi
  exit 0
fi

summary=$(grep -a 'radio433-vm-tests: ' "$console" | tail -n 1 | tr -d '\r')
passed=$(echo "$summary" | sed -n 's/.*: \([0-9]*\) passed.*/\1/p')
failed=$(echo "$summary" | sed -n 's/.*, \([0-9]*\) failed.*/\1/p')
grep -a -E '^(ok|not ok|#) ' "$console" | tr -d '\r' || true
if [ "$status" -ne 0 ] || [ -z "$summary" ] || [ "${passed:-0}" -eq 0 ] || [ "${failed:-1}" -ne 0 ]; then
  echo "vm-check FAILED (qemu status $status; ${summary:-no summary: the tests did not run to their end})."
  echo "----- guest console -----"
  tr -d '\r' < "$console"
  echo "-------------------------"
  exit 1
fi
echo "vm-check: $summary"
