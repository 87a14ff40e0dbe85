#!/bin/sh
# Figures of the two timings on a real kernel's GPIO code, for make bench:
# thermowatch's CPU share while it listens to receiver noise with no frame,
# and the probe frames it decodes out of twelve, alone and beside a busy
# loop of its own priority on the guest's one CPU. Prints one line a figure;
# reports, never fails on a figure.
set -u
export PATH=/bin
cfg=/sys/kernel/config/gpio-sim
mkdir "$cfg/pi" "$cfg/pi/gpio-bank0"
echo 58 > "$cfg/pi/gpio-bank0/num_lines"
echo pinctrl-bcm2711 > "$cfg/pi/gpio-bank0/label"
echo 1 > "$cfg/pi/live"
chip=$(cat $cfg/pi/gpio-bank0/chip_name)
pull_file=/sys/devices/platform/$(cat $cfg/pi/dev_name)/$chip/sim_gpio17/pull
chown 1000:1000 "/dev/$chip"
echo pull-up > "$pull_file"
listener="run_as 1000 1000"

# utime + stime of a process, in clock ticks.
ticks() { set -- $(sed 's/.*) //' "/proc/$1/stat"); shift 11; echo $(($1 + $2)); }
hz=100
# Its context switches so far, voluntary and not: a wakeup each.
switches() { awk '/_ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status"; }

for timing in poll edge; do
  export GPIO_TIMING=$timing
  # Noise alone: the share of the CPU thermowatch takes over the recording.
  $listener thermowatch /data/s.php 0 > /dev/null 2>&1 &
  listening=$!
  sleep 1
  before=$(ticks $listening)
  woken=$(switches $listening)
  start=$(cut -d' ' -f1 /proc/uptime)
  line_driver "$pull_file" /data/noise.ook /tmp/noise.sent
  after=$(ticks $listening)
  rewoken=$(switches $listening)
  end=$(cut -d' ' -f1 /proc/uptime)
  kill $listening
  wait $listening
  edges=$(grep -c '^[0-9]' /tmp/noise.sent)
  echo "radio433-bench: $timing noise-cpu $(awk -v t=$((after - before)) -v a="$start" -v b="$end" -v hz=$hz \
    'BEGIN { printf "%.1f", 100 * t / hz / (b - a) }')% over $(awk -v a="$start" -v b="$end" \
    'BEGIN { printf "%.1f", b - a }') s, $((edges * 2)) edges"
  echo "radio433-bench: $timing noise-wakeups $(awk -v n=$((rewoken - woken)) -v a="$start" -v b="$end" \
    'BEGIN { printf "%.0f", n / (b - a) }') a second"

  for load in alone busy; do
    rm -f /tmp/php.log /tmp/stamps
    FAKE_PHP_LOG=/tmp/php.log FAKE_PHP_STAMP=/tmp/stamps $listener thermowatch /data/s.php 0 > /dev/null 2>&1 &
    listening=$!
    loaded=
    if [ $load = busy ]; then
      $listener busy 100000 &
      loaded=$!
    fi
    line_driver "$pull_file" /data/twelve.ook /tmp/twelve.sent
    kill $listening $loaded
    wait $listening $loaded 2>/dev/null
    echo "radio433-bench: $timing frames-$load $(grep -c '^run' /tmp/php.log 2>/dev/null || echo 0) of 12"
    if [ $load = alone ]; then
      # From each frame's last edge (the rise that ends its last data pulse,
      # where the gap after it begins) to the start of its script.
      awk '/^;start / { t = $2 } /^[0-9]/ { if ($2 > 1000000) print t; t += ($1 + $2) * 1000 }' \
        /tmp/twelve.sent > /tmp/ends
      echo "radio433-bench: $timing frame-to-script $(paste /tmp/ends /tmp/stamps 2>/dev/null | awk 'NF == 2 {
        print ($2 - $1) / 1e6 }' | sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "none";
        else printf "median %.1f ms, max %.1f ms over %d frames", v[int((NR + 1) / 2)], v[NR], NR }')"
    fi
  done
done
# pulsesend on the guest's real GPIO: 100 EV1527 codes (two frames each, so
# that a receiver decodes the second), 20 ms apart, on line 27 (wiringPi pin
# 2): how late its edges came (-v). As root (the FIFO class) alone and
# beside a busy loop of the normal class, and as a user (the normal class)
# beside a busy loop of that same class. Alone, also how many codes the line
# carried, as pulsecap decodes the level the kernel held, sampled: the
# sampler is itself a loop of the normal class, and beside a busy loop it
# misses edges, so it is not run there.
send_pull=/sys/devices/platform/$(cat $cfg/pi/dev_name)/$chip/sim_gpio27
echo pull-down > "$send_pull/pull"
set --
for n in $(seq 100); do set -- "$@" "ev1527:$((n * 131071 % 16777216))"; done
for run in root-alone root-busy user-busy; do
  sender=
  [ $run = user-busy ] && sender=$listener
  loaded=
  sampling=
  if [ $run = root-alone ]; then
    line_sampler "$send_pull/value" 16 /tmp/codes.ook &
    sampling=$!
    sleep 0.2
  else
    busy 60000 &
    loaded=$!
  fi
  $sender pulsesend -v --repeat 2 --gap 20 2 "$@" 2> /tmp/send.err
  echo "radio433-bench: send-$run lateness $(tail -n 1 /tmp/send.err | sed 's/.*late by //')"
  if [ -n "$sampling" ]; then
    wait $sampling
    decoded=$(GPIO_REPLAY=/tmp/codes.ook GPIO_REPLAY_CLOCK=virtual pulsecap 0 --decode 2>/dev/null |
      grep -c 'ev1527: code')
    echo "radio433-bench: send-$run decoded $decoded of 100 codes"
  fi
  if [ -n "$loaded" ]; then
    kill $loaded
    wait $loaded 2>/dev/null
  fi
done
echo "radio433-bench: done"
