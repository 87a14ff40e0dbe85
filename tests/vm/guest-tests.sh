#!/bin/sh
# The programs against the kernel's own GPIO code: a gpio-sim chip labelled
# as a Raspberry Pi 4's, its lines driven by line_driver. Runs inside the
# guest; prints "ok - ..." or "not ok - ..." a check, then a summary line
# that the host reads. Recordings come from the host in /data.
set -u
export PATH=/bin

. "$(dirname "$0")/guest-checks.sh"

# The chips: the header's, as on a Pi 4, and a small one of another label.
cfg=/sys/kernel/config/gpio-sim
make_chip() {  # NAME LINES LABEL
  mkdir "$cfg/$1" "$cfg/$1/gpio-bank0"
  echo "$2" > "$cfg/$1/gpio-bank0/num_lines"
  echo "$3" > "$cfg/$1/gpio-bank0/label"
  echo 1 > "$cfg/$1/live"
}
make_chip pi 58 pinctrl-bcm2711 || { echo "radio433-vm: cannot make the gpio-sim chip"; exit 1; }
make_chip small 8 gpio-sim-small
pi_chip=/dev/$(cat $cfg/pi/gpio-bank0/chip_name)
small_chip=/dev/$(cat $cfg/small/gpio-bank0/chip_name)
pi_lines=/sys/devices/platform/$(cat $cfg/pi/dev_name)/$(cat $cfg/pi/gpio-bank0/chip_name)
echo "radio433-vm: header chip $pi_chip, small chip $small_chip"

# Programs run as an unprivileged user given the chips: codecatch busy-polls
# and, at SCHED_RR 99 on the guest's one CPU, would starve the driver.
listener="run_as 1000 1000"
chown 1000:1000 "$pi_chip" "$small_chip"
pull() { echo "pull-$2" > "$pi_lines/sim_gpio$1/pull"; }  # LINE up|down
drive() { line_driver "$pi_lines/sim_gpio$1/pull" "$2" "$3"; }  # LINE RECORDING SENT
# Waits until PROGRAM holds line 17, that is until it has set its line up
# and listens (codecatch then probes for half a second), however slowly an
# emulated guest starts it; says so and goes on if it never does.
holding() {  # PROGRAM
  for i in $(seq 200); do
    [ "$(line_info "$pi_chip" 17)" = "$1" ] && return 0
    sleep 0.02
  done
  echo "# $1 never held line 17"
}

# What a program prints for a recording replayed on the virtual clock:
# what it should have decoded from what the driver really sent.
replayed() {  # RECORDING PROGRAM ARGS...
  recording=$1
  shift
  GPIO_REPLAY=$recording GPIO_REPLAY_CLOCK=virtual $listener "$@" 2>/dev/null
}

# Every check, under the timing in $GPIO_TIMING; names carry it.
checks() {
  t="[${GPIO_TIMING:-default}]"
  # codecatch hears a code sent after its presence probe.
  pull 17 up
  $listener timeout 20 codecatch 0 > /tmp/code.out 2> /tmp/code.err &
  listening=$!
  holding codecatch
  drive 17 /data/remote.ook /tmp/remote.sent
  wait $listening
  status=$?
  want=$(replayed /tmp/remote.sent codecatch 0)
  check "$t codecatch prints the code the line carried" "$status $(cat /tmp/code.out)" "0 $want"
  [ "$status" = 0 ] || { echo "# codecatch said:"; sed 's/^/#   /' /tmp/code.err; }
  check "$t the line carried the code meant" "$want" "12345678"

  # A line held LOW through the presence probe.
  pull 17 down
  out=$($listener timeout 60 codecatch 0 2>/dev/null)
  check "$t a line held LOW is the wrong GPIO" "$? $out" "1 Wrong GPIO"

  # thermowatch hears frames and runs php with their values.
  pull 17 up
  rm -f /tmp/php.log /tmp/php.want
  FAKE_PHP_LOG=/tmp/php.log $listener thermowatch /data/s.php 0 > /tmp/probe.out 2> /tmp/probe.err &
  listening=$!
  holding thermowatch
  drive 17 /data/probes.ook /tmp/probes.sent
  kill $listening
  wait $listening
  FAKE_PHP_LOG=/tmp/php.want replayed /tmp/probes.sent thermowatch /data/s.php 0 > /dev/null
  check "$t thermowatch runs php for each frame the line carried" "$(cat /tmp/php.log 2>/dev/null)" \
    "$(cat /tmp/php.want 2>/dev/null)"
  check "$t the line carried the frames meant" "$(grep -c UPDATE_ENGINE_STATE /tmp/php.want)" "2"
  check_contains "$t thermowatch reports the first frame" "$(cat /tmp/probe.out)" \
    "php /data/s.php UPDATE_ENGINE_STATE  5 21 1"

  # pulsecap records the line; its recording decodes as the line did.
  pull 17 up
  $listener pulsecap 0 -o /tmp/cap.ook -t 7 2> /tmp/cap.err &
  recording=$!
  holding pulsecap
  drive 17 /data/probes.ook /tmp/probes.sent
  wait $recording
  check "$t pulsecap records the line until -t has passed" "$? $(tail -n 1 /tmp/cap.ook)" "0 ;end"
  rm -f /tmp/php.cap /tmp/php.want
  FAKE_PHP_LOG=/tmp/php.cap replayed /tmp/cap.ook thermowatch /data/s.php 0 > /dev/null
  FAKE_PHP_LOG=/tmp/php.want replayed /tmp/probes.sent thermowatch /data/s.php 0 > /dev/null
  check "$t pulsecap's recording decodes as the line did" "$(cat /tmp/php.cap 2>/dev/null)" \
    "$(cat /tmp/php.want 2>/dev/null)"

  # pulsecap --decode prints each frame the line carries as it comes, as it
  # decodes what the driver really sent.
  pull 17 up
  $listener pulsecap 0 --decode -t 7 > /tmp/decode.out 2> /tmp/decode.err &
  decoding=$!
  holding pulsecap
  drive 17 /data/probes.ook /tmp/probes.sent
  wait $decoding
  status=$?
  got=$(cut -d' ' -f3- /tmp/decode.out)
  want=$(replayed /tmp/probes.sent pulsecap 0 --decode | cut -d' ' -f3-)
  check "$t pulsecap --decode prints each frame the line carried" "$status $got" "0 $want"
  check_contains "$t pulsecap --decode hears the first frame" "$got" "probe: 21 C, positive 1, code 5"

  # The line's consumer is the program, and a line in use is a setup failure.
  for program in codecatch thermowatch; do
    if [ $program = codecatch ]; then
      $listener codecatch 0 > /dev/null 2>&1 &
    else
      $listener thermowatch /data/s.php 0 > /dev/null 2>&1 &
    fi
    holder=$!
    sleep 1
    check "$t the kernel names $program as the line's consumer" "$(line_info "$pi_chip" 17)" "$program"
    err=$($listener timeout 60 thermowatch /data/s.php 0 2>&1 > /dev/null)
    check_contains "$t a line $program holds is a setup failure that says busy" "$? $err" \
      "255 thermowatch: GPIO setup failed: cannot request line 17 of $pi_chip: Device or resource busy"
    kill $holder
    wait $holder
  done
  check "$t the line is free again" "$(line_info "$pi_chip" 17)" "unused"

  # A chip the user may not open.
  chmod 600 "$pi_chip" "$small_chip"
  chown 0:0 "$pi_chip" "$small_chip"
  err=$($listener timeout 60 codecatch 0 2>&1 > /dev/null)
  check_contains "$t a chip the user may not open says Permission denied" "$? $err" \
    "codecatch: GPIO setup failed: cannot open $pi_chip: Permission denied"
  chown 1000:1000 "$pi_chip" "$small_chip"

  # The pin table: every header line HIGH but the pin's own.
  for pair in 0:17 2:27 7:4 16:15 21:5 29:21 30:0; do
    pin=${pair%:*}
    line=${pair#*:}
    for l in $(seq 0 27); do pull "$l" up; done
    pull "$line" down
    out=$($listener timeout 60 codecatch "$pin" 2>/dev/null)
    check "$t wiringPi pin $pin reads BCM line $line" "$? $out" "1 Wrong GPIO"
  done
  pull 17 up

  # A pin whose line is not on the chip named.
  err=$(GPIO_CHIP=$small_chip $listener timeout 60 codecatch 0 2>&1 > /dev/null)
  check_contains "$t a line past the chip's end is a setup failure" "$? $err" \
    "codecatch: GPIO setup failed: cannot request line 17 of $small_chip: Invalid argument"

  # The real-time switch itself, as root, on a line that never sends a lock.
  codecatch 0 > /dev/null 2>&1 &
  holder=$!
  sleep 1
  fields=$(sed 's/.*) //' "/proc/$holder/stat")
  set -- $fields
  shift 37
  check "$t codecatch listens at SCHED_RR priority 99 (rt_priority, policy)" "$1 $2" "99 2"
  kill $holder
  wait $holder
}

# Edge timing only: a program that was busy elsewhere, and edges lost.
edge_checks() {
  t="[${GPIO_TIMING:-default}]"
  # A busy loop of the same priority shares the one CPU with thermowatch:
  # the kernel's timestamps still time every pulse.
  pull 17 up
  rm -f /tmp/php.log /tmp/php.want
  FAKE_PHP_LOG=/tmp/php.log $listener thermowatch /data/s.php 0 > /tmp/probe.out 2> /tmp/probe.err &
  listening=$!
  $listener busy 20000 &
  loaded=$!
  holding thermowatch
  drive 17 /data/three-probes.ook /tmp/three.sent
  kill $listening $loaded
  wait $listening $loaded
  FAKE_PHP_LOG=/tmp/php.want replayed /tmp/three.sent thermowatch /data/s.php 0 > /dev/null
  check "$t beside a busy loop, thermowatch hears every frame" "$(cat /tmp/php.log 2>/dev/null)" \
    "$(cat /tmp/php.want 2>/dev/null)"
  check "$t the line carried three frames" "$(grep -c UPDATE_ENGINE_STATE /tmp/php.want)" "3"

  # A burst of 3000 edges inside a frame while a real-time hog keeps
  # thermowatch off the CPU from 0.35 s to 0.75 s: the kernel's buffer of
  # 1024 events overflows.
  rm -f /tmp/php.log
  FAKE_PHP_LOG=/tmp/php.log $listener thermowatch /data/s.php 0 > /tmp/lost.out 2> /tmp/lost.err &
  listening=$!
  holding thermowatch
  drive 17 /data/lost.ook /tmp/lost.sent &
  driving=$!
  sleep 0.35
  busy 400 10
  wait $driving
  # The recording ends 10 ms after the last frame: edges are read in
  # batches, so the frame may reach php a little later.
  for i in $(seq 20); do [ -s /tmp/php.log ] && break; sleep 0.1; done
  kill $listening
  wait $listening
  check_contains "$t the frame the burst cut fails with a pulse of no class" "$(cat /tmp/lost.out)" \
    "FAIL? = 0
Aucune donnee..."
  check "$t the loss is said once, with its count" \
    "$(grep -c 'edges lost on the line' /tmp/lost.err) $(grep -c . /tmp/lost.err)" "1 1"
  check "$t the frame after the burst is heard" "$(cat /tmp/php.log 2>/dev/null | tr '\n' ' ')" \
    "run 5 /data/s.php UPDATE_ENGINE_STATE 5 21 1 "
}

# pulsesend drives line 27 (wiringPi pin 2) as an output, as root: in the
# real-time class, on the guest's one CPU. The level the kernel holds for
# the line, sampled in the guest, is a recording the receivers decode to
# what was sent.
send_checks() {
  pull 27 down
  line_sampler "$pi_lines/sim_gpio27/value" 4 /tmp/sent.ook &
  sampling=$!
  sleep 0.2
  pulsesend --max-high 1100000 2 high:1000000 remote:12345678 2> /tmp/send.err
  check "pulsesend sends a remote's code" "$? $(cat /tmp/send.err)" "0 "
  wait $sampling
  check "the line the kernel held carried the code sent, as codecatch reads it" \
    "$(replayed /tmp/sent.ook codecatch 0)" "12345678"
  check "the line is free after the send" "$(line_info "$pi_chip" 27)" "unused"

  line_sampler "$pi_lines/sim_gpio27/value" 2 /tmp/ev.ook &
  sampling=$!
  sleep 0.2
  pulsesend 2 ev1527:10863601 2> /tmp/send.err
  wait $sampling
  check "an EV1527 code sent decodes in each repeat after the first" \
    "$(replayed /tmp/ev.ook pulsecap 0 --decode | cut -d' ' -f3- | sort | uniq -c | tr -s ' ')" \
    " 9 ev1527: code 10863601, id 678975, data 1"

  # SIGTERM midway (of 45 s of frames) ends the send at once.
  pulsesend --repeat 100 2 ev1527:10863601 &
  sender=$!
  sleep 1
  kill -TERM $sender
  wait $sender
  check "a SIGTERM midway ends the send by the signal" "$?" "143"
  check "the line is free after a SIGTERM" "$(line_info "$pi_chip" 27)" "unused"

  # A pin codecatch listens on: refused, naming codecatch, nothing sent.
  pull 17 up
  $listener codecatch 0 > /dev/null 2>&1 &
  holder=$!
  holding codecatch
  err=$(pulsesend 0 remote:1 2>&1)
  check "a pin codecatch holds is refused, naming it" "$? $err" \
    "2 pulsesend: cannot request line 17 of $pi_chip as an output: Device or resource busy (\"codecatch\" holds it)"
  kill $holder
  wait $holder
}

for GPIO_TIMING in poll edge; do
  export GPIO_TIMING
  checks
done
# The character device's default: edge timing, where the kernel grants it.
unset GPIO_TIMING
pull 17 down
out=$($listener timeout 60 codecatch 0 2> /tmp/default.err)
check "[default] codecatch times by edges: no word of polling" \
  "$? $out $(grep -c 'timing pulses by polling' /tmp/default.err)" "1 Wrong GPIO 0"
pull 17 up
export GPIO_TIMING=edge
edge_checks
unset GPIO_TIMING
edge_checks
send_checks

echo "radio433-vm-tests: $passed passed, $failed failed"
