#!/bin/sh
# Cross-builds the programs and the unit tests for the Raspberry Pi's
# architectures (armhf, arm64) and runs, under qemu-user, the unit tests and
# one end-to-end replay of each program. Usage: scripts/cross-check.sh [ARCH...]
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
archs=${*:-armhf arm64}
fake_php=$(pwd)/tests/fake-php

for arch in $archs; do
  case $arch in
    armhf) emulator="qemu-arm -L /usr/arm-linux-gnueabihf" ;;
    arm64) emulator="qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
    *) echo "cross-check: unknown architecture '$arch' (armhf or arm64)" >&2; exit 2 ;;
  esac
  dir=build-cross-$arch
  echo "== $arch: build"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="packaging/toolchains/$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DRADIO433_WIRINGPI=OFF -DRADIO433_MQTT=OFF \
    -DRADIO433_GTEST_SOURCE=/usr/src/googletest -DRADIO433_PROGRAM_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  file "$dir/thermowatch" 2>/dev/null | sed 's/^/   /' || true

  echo "== $arch: unit tests under qemu"
  if ! (cd "$dir" && ctest --output-on-failure -j "$jobs" > ctest.log 2>&1); then
    cat "$dir/ctest.log" >&2
    echo "cross-check: $arch unit tests failed" >&2
    exit 1
  fi
  grep 'tests passed' "$dir/ctest.log"

  echo "== $arch: thermowatch on a replayed recording"
  $emulator "$dir/pulsegen" --gap 4000000 probe:21,1,5 probe:3,0,7 > "$dir/probe.ook"
  # thermowatch checks at start that its script is a file it can read.
  printf '<?php // stand-in: php here is tests/fake-php\n' > "$dir/s.php"
  out=$(cd "$dir" && GPIO_REPLAY=probe.ook GPIO_REPLAY_CLOCK=virtual PATH="$fake_php:$PATH" \
        timeout 300 $emulator ./thermowatch s.php 0 2>/dev/null)
  for line in "php s.php UPDATE_ENGINE_STATE  5 21 1" "php s.php UPDATE_ENGINE_STATE  7 3 0"; do
    if ! printf '%s\n' "$out" | grep -qxF "$line"; then
      printf 'cross-check: %s thermowatch did not print "%s"; it printed:\n%s\n' "$arch" "$line" "$out" >&2
      exit 1
    fi
  done
  echo "   both frames reported"

  echo "== $arch: codecatch on a replayed recording"
  $emulator "$dir/pulsegen" high:500000 remote:12345678 > "$dir/remote.ook"
  status=0
  code=$(GPIO_REPLAY="$dir/remote.ook" GPIO_REPLAY_CLOCK=virtual \
         timeout 300 $emulator "$dir/codecatch" 0 2>/dev/null) || status=$?
  if [ "$code" != 12345678 ] || [ "$status" -ne 0 ]; then
    echo "cross-check: $arch codecatch printed '$code' with status $status, not 12345678 and 0" >&2
    exit 1
  fi
  echo "   code 12345678, status 0"
done
echo "cross-check: passed for $archs"
