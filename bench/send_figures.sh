#!/bin/sh
# How late pulsesend's edges come on this host's real clock, into the
# recording sink: 100 EV1527 codes, two frames each, 20 ms apart, alone and
# beside a busy loop of the same class pinned to the same CPU; as the user
# the bench runs as and, when that is root and setpriv is there, dropped to
# an unprivileged uid (the normal class). Each recording is replayed on the
# virtual clock through pulsecap --decode and the distinct codes counted.
#   bench/send_figures.sh BUILD_DIR [CPU]
set -u
# What pulsesend says of its lateness, read back (lateness_of, ...).
. "$(dirname "$0")/send_report.sh"
build=${1:-build}
cpu=${2:-1}
# The programs' folder as an absolute path, so that a step run from
# another folder still finds them.
build=$(cd "$build" && pwd) || exit 1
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
  late=$(lateness_of "$work/err")
  again=$(sent_again_of "$work/err")
  spoiled=$(still_late_of "$work/err")
  set -- $late
  printf '  %-34s %3s of 100  median %6s  p99 %8s  max %8s us  sent again %s  still late %s  status %s\n' \
    "$label" "$decoded" "${1:-?}" "${2:-?}" "${3:-?}" "$again" "$spoiled" "$status"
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

# One wakeup 900 us late, at each clock_nanosleep of a send of
# `--repeat 2 ev1527:10863601` in turn (bench/late_wakeup.cpp, preloaded):
# what was sent, recorded on the real clock, read by pulsecap and, at the
# period rtl_433's generic decoder takes (PULSE_SCALE=1.33), by rtl_433.
# Any code but the one asked is a fault.
late=$(ls "$build"/liblate_wakeup.so 2>/dev/null)
if [ -n "$late" ]; then
  code=10863601
  echo "One wakeup 900 us late at each sleep of --repeat 2 ev1527:$code (CPU $cpu)"
  for scale in 1 1.33; do
    GPIO_RECORD="$work/l.ook" GPIO_RECORD_CLOCK=real PULSE_SCALE=$scale LD_PRELOAD="$late" \
      LATE_WAKEUP_COUNT="$work/count" taskset -c "$cpu" "$build/pulsesend" --repeat 2 0 ev1527:$code 2>/dev/null
    sleeps=$(cat "$work/count")
    others=0
    wrong=""
    cut=0
    p=0
    while [ "$p" -lt "$sleeps" ]; do
      rm -f "$work/l.ook"
      GPIO_RECORD="$work/l.ook" GPIO_RECORD_CLOCK=real PULSE_SCALE=$scale LD_PRELOAD="$late" LATE_WAKEUP_AT=$p \
        taskset -c "$cpu" "$build/pulsesend" --repeat 2 0 ev1527:$code 2>"$work/err"
      grep -q ' sent again: ' "$work/err" && cut=$((cut + 1))
      if [ "$scale" = 1 ]; then
        read=$(GPIO_REPLAY="$work/l.ook" GPIO_REPLAY_CLOCK=virtual "$build/pulsecap" --decode --json 0 2>/dev/null |
          grep -o '"code":[0-9]*' | grep -v "\"code\":$code\$" | sort -u | tr '\n' ' ')
      else
        read=$(cd "$work" && rtl_433 -r l.ook -R 30 -F json 2>/dev/null |
          grep -v "\"id\" : $((code >> 8)), \"cmd\" : $((code & 255))," | grep -o '"id" : [0-9]*, "cmd" : [0-9]*' |
          sort -u | tr '\n' ' ')
      fi
      if [ -n "$read" ]; then
        others=$((others + 1))
        wrong="$wrong [$p: $read]"
      fi
      p=$((p + 1))
    done
    reader=pulsecap
    [ "$scale" = 1.33 ] && reader=rtl_433
    printf '  %-8s PULSE_SCALE=%-5s %3s sleeps made late, %3s sends cut and sent again, %s with another code%s\n' \
      "$reader" "$scale" "$sleeps" "$cut" "$others" "$wrong"
  done
fi
