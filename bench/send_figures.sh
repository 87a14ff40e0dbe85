#!/bin/sh
# How late pulsesend's edges come on this host's real clock, into the
# recording sink: 100 EV1527 codes, two frames each, 20 ms apart, alone and
# beside a busy loop of the same class pinned to the same CPU; as the user
# the bench runs as and, when that is root and setpriv is there, dropped to
# an unprivileged uid (the normal class). Each recording is replayed on the
# virtual clock through pulsecap --decode and the distinct codes counted.
#   bench/send_figures.sh BUILD_DIR [CPU]
set -u
build=${1:-build}
cpu=${2:-1}
work=$(mktemp -d)
chmod 755 "$work"
busy=""
cleanup() {
  [ -n "$busy" ] && kill "$busy" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
codes=""
i=0
while [ $i -lt 100 ]; do
  codes="$codes ev1527:$((10863601 + i * 1001))"
  i=$((i + 1))
done
run() {  # LABEL BUSY(0|1) WRAPPER...
  label=$1
  withBusy=$2
  shift 2
  rm -f "$work/s.ook"
  touch "$work/s.ook" && chmod 666 "$work/s.ook"
  if [ "$withBusy" = 1 ]; then
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    busy=$!
    sleep 0.2
  fi
  # shellcheck disable=SC2086
  GPIO_RECORD="$work/s.ook" GPIO_RECORD_CLOCK=real "$@" taskset -c "$cpu" "$build/pulsesend" -v --repeat 2 \
    --gap 20 0 $codes 2>"$work/err"
  status=$?
  if [ -n "$busy" ]; then
    kill "$busy"
    wait "$busy" 2>/dev/null
    busy=""
  fi
  decoded=$(GPIO_REPLAY="$work/s.ook" GPIO_REPLAY_CLOCK=virtual "$build/pulsecap" --decode --json 0 2>/dev/null |
    grep -o '"code":[0-9]*' | sort -u | wc -l)
  late=$(sed -n 's/^pulsesend: sent 100 items: .*late by median \(.*\) us, p99 \(.*\) us, max \(.*\) us$/\1 \2 \3/p' \
    "$work/err")
  again=$(sed -n 's/^pulsesend: \([0-9]*\) frames\{0,1\} sent again: .* up to \([0-9.]*\) us late.*/\1 \2/p' "$work/err")
  spoiled=$(sed -n 's/^pulsesend: \(a\|[0-9]*\) frames\{0,1\} could not be sent on time.*/\1/p' "$work/err")
  set -- $late
  printf '  %-34s %3s of 100  median %6s  p99 %8s  max %8s us  sent again %s  still late %s  status %s\n' \
    "$label" "$decoded" "${1:-?}" "${2:-?}" "${3:-?}" "${again:-0}" "${spoiled:-0}" "$status"
}
echo "Sending on the real clock into the recording sink (100 EV1527 codes, CPU $cpu)"
echo "  lateness of the sends that stood; sent again: frames and their worst lateness in us"
me=$(id -un)
run "as $me, alone" 0
run "as $me, beside a busy loop" 1
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  drop="setpriv --reuid=65534 --regid=65534 --clear-groups --"
  run "as uid 65534, alone" 0 $drop
  run "as uid 65534, beside a busy loop" 1 $drop
fi
