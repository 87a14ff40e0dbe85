#!/bin/sh
# The package under a real systemd: Debian 12 booted on the guest kernel,
# radio433's .deb installed with dpkg, the service configured and started
# as the README says, probe frames played on a gpio-sim line. Runs inside
# the guest as a oneshot unit once the system is up; prints "ok - ..." or
# "not ok - ..." a check, the figures, then a summary line the host reads,
# and powers the guest off.
exec > /dev/ttyS0 2>&1
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export SYSTEMD_PAGER= SYSTEMD_COLORS=0

. "$(dirname "$0")/guest-checks.sh"
# wait_for SECONDS COMMAND...: until COMMAND succeeds; false when it never did.
wait_for() {
  limit=$1
  shift
  n=0
  while ! "$@" >/dev/null 2>&1; do
    n=$((n + 1))
    [ "$n" -ge $((limit * 2)) ] && return 1
    sleep 0.5
  done
  return 0
}
figure() { echo "radio433-figure: $*"; }
unit_log() { journalctl -b -u "$1" -o cat --no-pager 2>/dev/null; }
reports() { unit_log thermowatch | grep -c '^Donnees detectees$'; }
temperatures() { unit_log thermowatch | sed -n 's/^temperature = \(.*\) C$/\1/p' | tr '\n' ' '; }
readings() {
  php -r '$db = new PDO("sqlite:/var/lib/thermowatch/engine_state.sqlite");
          foreach ($db->query("SELECT probe_code, temperature, positive FROM probe_reading ORDER BY rowid") as $r)
            echo "$r[0] $r[1] $r[2] ";' 2>/dev/null
}
main_pid() { systemctl show -p MainPID --value thermowatch; }

echo "radio433-vm: systemd guest up, $(systemctl --version | head -n 1)"
figure "boot: up $(cut -d' ' -f1 /proc/uptime) s after the kernel started, to these checks"

# The package, as a user installs it.
if out=$(dpkg -i /radio433/radio433.deb 2>&1); then
  pass "dpkg -i installs the package"
else
  fail "dpkg -i installs the package" "$out"
fi
check "it is installed, not enabled" "$(systemctl is-enabled thermowatch 2>&1)" disabled

# The board: a gpio-sim chip labelled as a Raspberry Pi 4's pin controller,
# made once the package's udev rule is in place, as a board's is at boot.
cfg=/sys/kernel/config/gpio-sim
mkdir "$cfg/pi" "$cfg/pi/gpio-bank0"
echo 58 > "$cfg/pi/gpio-bank0/num_lines"
echo pinctrl-bcm2711 > "$cfg/pi/gpio-bank0/label"
echo 1 > "$cfg/pi/live"
udevadm settle
chip=/dev/$(cat "$cfg/pi/gpio-bank0/chip_name")
lines=/sys/devices/platform/$(cat "$cfg/pi/dev_name")/$(cat "$cfg/pi/gpio-bank0/chip_name")
check "the udev rule gives the chip to the gpio group" "$(stat -c '%G %a' "$chip")" "gpio 660"
echo pull-up > "$lines/sim_gpio17/pull"  # the receiver's output rests HIGH

# Configured and started as the README says.
sed -i 's/^THERMOWATCH_PIN=.*/THERMOWATCH_PIN=0/' /etc/default/thermowatch
started=$(date +%s.%N)
systemctl enable --now thermowatch
check "systemctl enable --now starts it (Type=notify: ready once its line is set up)" \
  "$(systemctl is-active thermowatch)" active
figure "start to ready: $(echo "$(date +%s.%N) $started" | awk '{printf "%.2f s", $1 - $2}')"

# Frames on the line: each in the journal and in the database, once, in order.
driven=$(/radio433/line_driver "$lines/sim_gpio17/pull" /radio433/probes.ook /tmp/sent.ook 2>&1) ||
  echo "# line_driver: $driven"
wait_for 60 sh -c '[ "$(readings | wc -w)" -ge 6 ]'
check "each frame reaches the journal's report once, in order" "$(reports) $(temperatures)" "2 21 3 "
check "each frame reaches the SQLite database once, in order" "$(readings)" "5 21 1 7 3 0 "
[ "$failed" -eq 0 ] || unit_log thermowatch | tail -n 25 | sed 's/^/#   journal: /'

# The sandbox: no system call killed, no access denied. The controls show
# that both would be in the journal: a filtered call (setpriority, in
# @resources) and a closed device.
denials='SIGSYS|status=31/SYS|Operation not permitted|Permission denied|denied'
check "no killed system call and no access denied in the service's journal" \
  "$(unit_log thermowatch | grep -cE "$denials")" 0
systemd-run --quiet --wait -u radio433-control-sys -p SystemCallFilter=@system-service \
  -p 'SystemCallFilter=~@privileged @resources' /usr/bin/nice -n -5 /bin/true 2>/dev/null
systemd-run --quiet --wait -u radio433-control-dev -p DevicePolicy=closed \
  /bin/sh -c "cat $chip" 2>/dev/null
check "control: a filtered call shows in the journal" \
  "$(journalctl -b -o cat --no-pager -u radio433-control-sys | grep -cE "$denials" | sed 's/^[1-9][0-9]*$/seen/')" seen
check "control: a closed device shows in the journal" \
  "$(journalctl -b -o cat --no-pager -u radio433-control-dev | grep -cE "$denials" | sed 's/^[1-9][0-9]*$/seen/')" seen

exposure=$(systemd-analyze security thermowatch --no-pager 2>/dev/null |
  sed -n 's/.*Overall exposure level for thermowatch.service: \([0-9.]*\).*/\1/p')
figure "online exposure: $exposure"
check "systemd-analyze security rates the running service at most 2.0" \
  "$(echo "${exposure:-99}" | awk '{print ($1 <= 2.0) ? "yes" : "no: " $1}')" yes

# A receiver that stops answering is restarted by the watchdog.
pid=$(main_pid)
stopped=$(date +%s)
kill -STOP "$pid"
if wait_for 120 sh -c "[ \"\$(systemctl show -p MainPID --value thermowatch)\" != $pid ] &&
                       [ \"\$(systemctl show -p MainPID --value thermowatch)\" != 0 ] &&
                       systemctl is-active --quiet thermowatch"; then
  pass "kill -STOP: the watchdog has systemd restart it"
  figure "watchdog restart: $(($(date +%s) - stopped)) s after kill -STOP"
else
  fail "kill -STOP: the watchdog has systemd restart it" "$(systemctl status thermowatch --no-pager 2>&1 | tail -n 5)"
fi
check "the journal says why" "$(journalctl -b --no-pager -u thermowatch | grep -c 'Watchdog timeout' | sed 's/^[1-9][0-9]*$/seen/')" seen

# The chip taken away and brought back: the service restarts and decodes.
listening() { unit_log thermowatch | grep -c "^Attente d'un signal"; }
before=$(listening)
pid=$(main_pid)
echo 0 > "$cfg/pi/live"
check "the chip taken away ends the service's run" \
  "$(wait_for 30 sh -c "[ \"\$(systemctl show -p MainPID --value thermowatch)\" != $pid ]" && echo ended)" ended
lost=$(date +%s)
sleep 12  # a restart or two while the chip is away
echo 1 > "$cfg/pi/live"
udevadm settle
lines=/sys/devices/platform/$(cat "$cfg/pi/dev_name")/$(cat "$cfg/pi/gpio-bank0/chip_name")
echo pull-up > "$lines/sim_gpio17/pull"
if wait_for 60 sh -c "systemctl is-active --quiet thermowatch && [ \"\$(journalctl -b -u thermowatch -o cat | grep -c \"^Attente d'un signal\")\" -gt $before ]"; then
  pass "the chip back, the service is running again"
  figure "chip back to listening: $(($(date +%s) - lost)) s"
else
  fail "the chip back, the service is running again" "$(systemctl status thermowatch --no-pager 2>&1 | tail -n 5)"
fi
sleep 1
/radio433/line_driver "$lines/sim_gpio17/pull" /radio433/probes.ook /tmp/sent2.ook
wait_for 60 sh -c '[ "$(readings | wc -w)" -ge 12 ]'
check "and decodes again" "$(readings)" "5 21 1 7 3 0 5 21 1 7 3 0 "
figure "frames: $(reports) reported, $(($(readings | wc -w) / 3)) stored"

# SIGHUP (a reload asked for, a stray kill -HUP): the same process listens
# on, says that a restart applies changed settings, and stores what comes.
restarts() { systemctl show -p NRestarts --value thermowatch; }
pid=$(main_pid)
systemctl kill -s HUP thermowatch
sleep 3
check "SIGHUP: the same process runs on" "$(main_pid) $(systemctl is-active thermowatch)" "$pid active"
check "SIGHUP: the journal says a restart applies changed settings" \
  "$(unit_log thermowatch | grep -c 'SIGHUP: the settings are read at start only' | sed 's/^[1-9][0-9]*$/seen/')" seen
/radio433/line_driver "$lines/sim_gpio17/pull" /radio433/probes.ook /tmp/sent-hup.ook
wait_for 60 sh -c '[ "$(readings | wc -w)" -ge 18 ]'
check "SIGHUP: and it stores what comes after" "$(readings)" "5 21 1 7 3 0 5 21 1 7 3 0 5 21 1 7 3 0 "

# An end it did not ask for, by a signal systemd counts as a clean exit
# (SIGTERM from someone else): restarted all the same.
pid=$(main_pid)
before=$(restarts)
killed=$(date +%s)
kill -TERM "$pid"
if wait_for 60 sh -c "[ \"\$(systemctl show -p NRestarts --value thermowatch)\" -gt $before ] &&
                      [ \"\$(systemctl show -p MainPID --value thermowatch)\" != $pid ] &&
                      systemctl is-active --quiet thermowatch"; then
  pass "kill -TERM not asked for by systemd: the service is restarted"
  figure "restart after kill -TERM: $(($(date +%s) - killed)) s"
else
  fail "kill -TERM not asked for by systemd: the service is restarted" \
    "$(systemctl status thermowatch --no-pager 2>&1 | tail -n 5)"
fi

# A journal that stalls (systemd-journald stopped) while the script prints
# 20 MB to standard output and 64 KB of warnings to standard error: more
# than the journal's socket holds (systemd gives a service's stream a send
# buffer of 8 MB). The service listens on, feeds its watchdog, and every
# script runs to its end and stores; once the journal takes again it says
# what it dropped. Long lines, few of them: the journal's rate limit (lines
# a service may log in 30 s) stays far off.
cat > /radio433/loud.php <<'PHP'
<?php
$line = str_repeat('x', 9999) . "\n";
for ($i = 0; $i < 2000; $i++) echo $line;
fwrite(STDERR, str_repeat(str_repeat('w', 3999) . "\n", 16));
file_put_contents('/var/lib/thermowatch/loud.done', "$argv[2] $argv[3] $argv[4]\n", FILE_APPEND);
PHP
sed -i 's|^THERMOWATCH_SCRIPT=.*|THERMOWATCH_SCRIPT=/radio433/loud.php|' /etc/default/thermowatch
systemctl restart thermowatch
pid=$(main_pid)
before=$(restarts)
timeouts_before_stall=$(journalctl -b --no-pager -u thermowatch | grep -c 'Watchdog timeout')
journald=$(systemctl show -p MainPID --value systemd-journald)
kill -STOP "$journald"
/radio433/line_driver "$lines/sim_gpio17/pull" /radio433/probes.ook /tmp/sent-stall.ook
wait_for 120 sh -c '[ "$(wc -l < /var/lib/thermowatch/loud.done)" -ge 2 ]'
sleep 5
check "journal stalled: every script ran to its end and stored" "$(cat /var/lib/thermowatch/loud.done 2>&1 | tr '\n' ' ')" \
  "5 21 1 7 3 0 "
check "journal stalled: the same process listens on, not restarted" \
  "$(main_pid) $(restarts) $(systemctl is-active thermowatch)" "$pid $before active"
kill -CONT "$journald"
if wait_for 60 sh -c "journalctl -b -u thermowatch -o cat --no-pager | grep -q 'standard output takes nothing (its reader has stalled)'"; then
  pass "journal back: it says the output stalled"
else
  fail "journal back: it says the output stalled" "$(unit_log thermowatch | grep -v '^[xw]' | tail -n 8)" \
    "$(journalctl -b -o cat --no-pager -u systemd-journald | tail -n 3)" \
    "lines of x: $(unit_log thermowatch | grep -c '^x'), of w: $(unit_log thermowatch | grep -c '^w'), reports: $(reports)"
fi
check "journal back: no watchdog timeout" \
  "$(journalctl -b --no-pager -u thermowatch | grep -c 'Watchdog timeout')" "$timeouts_before_stall"

# A script of 40 s with no time limit (THERMOWATCH_SCRIPT_TIMEOUT=0),
# longer than the watchdog's 30 s: thermowatch feeds it while it waits, and
# the service is not restarted.
cat > /radio433/slow.php <<'PHP'
<?php
sleep(40);
file_put_contents('/var/lib/thermowatch/slow.done', "$argv[2] $argv[3] $argv[4]\n", FILE_APPEND);
PHP
sed -i 's|^THERMOWATCH_SCRIPT=.*|THERMOWATCH_SCRIPT=/radio433/slow.php|' /etc/default/thermowatch
echo THERMOWATCH_SCRIPT_TIMEOUT=0 >> /etc/default/thermowatch
systemctl restart thermowatch
pid=$(main_pid)
restarts=$(systemctl show -p NRestarts --value thermowatch)
timeouts=$(journalctl -b --no-pager -u thermowatch | grep -c 'Watchdog timeout')
slow_started=$(date +%s)
/radio433/line_driver "$lines/sim_gpio17/pull" /radio433/probes.ook /tmp/sent3.ook
wait_for 150 test -s /var/lib/thermowatch/slow.done
check "a script of 40 s with no time limit ends and stores" "$(cat /var/lib/thermowatch/slow.done 2>&1)" "5 21 1"
[ -s /var/lib/thermowatch/slow.done ] &&
  figure "the script of 40 s: stored $(($(date +%s) - slow_started)) s after the frames began"
check "the watchdog was fed while it ran: same process, no restart, no watchdog timeout" \
  "$(main_pid) $(systemctl show -p NRestarts --value thermowatch) \
$(journalctl -b --no-pager -u thermowatch | grep -c 'Watchdog timeout')" "$pid $restarts $timeouts"

# The socket example as the service's script, as the README sets it up: the
# first probe heard (probe 5, 21 C) switches the socket off through
# pulsesend on wiringPi pin 2 (line 27), under the unit's sandbox. pulsesend
# asks for the real-time class, which the unit refuses with an error (not
# by killing it): it sends in the normal class. The line is sampled (a loop
# of the least priority, which runs while pulsesend sleeps) and decoded.
sed -i -e 's|^THERMOWATCH_SCRIPT=.*|THERMOWATCH_SCRIPT=/usr/share/thermowatch/socket_switch.php|' \
  -e '/^THERMOWATCH_SCRIPT_TIMEOUT=/d' /etc/default/thermowatch
printf 'SOCKET_SWITCH_ON=ev1527:10863601\nSOCKET_SWITCH_OFF=ev1527:10863602\nSOCKET_SWITCH_PIN=2\n' \
  >> /etc/default/thermowatch
systemctl restart thermowatch
socket_since=$(date '+%Y-%m-%d %H:%M:%S')
socket_log() { journalctl -b -u thermowatch -o cat --no-pager --since "$socket_since" 2>/dev/null; }
nice -n 19 /radio433/line_sampler "$lines/sim_gpio27/value" 45 /tmp/socket.ook &
sampling=$!
sleep 0.5
/radio433/line_driver "$lines/sim_gpio17/pull" /radio433/probes.ook /tmp/sent4.ook
wait_for 60 sh -c "journalctl -b -u thermowatch -o cat --since '$socket_since' | grep -q '^probe 7: '"
wait $sampling
check "socket_switch.php under the unit: the reading switches the socket off, pulsesend not killed" \
  "$(socket_log | grep -c '^probe 5: 21 C: socket switched off (ev1527:10863602)') \
$(socket_log | grep -cE 'SIGSYS|status=31/SYS|ended by signal|not switched')" "1 0"
check "pulsesend says it sends without the real-time class the unit refuses" \
  "$(socket_log | grep -c '^pulsesend: sending without the real-time FIFO class (Operation not permitted)')" 1
check "the second probe is not the one answered; the state is kept in the state directory" \
  "$(socket_log | grep -c '^probe 7: not the one answered (probe 5, the first one heard)') \
$(cat /var/lib/thermowatch/socket_switch.state 2>&1 | sed 's/"sent":[0-9]*/"sent":T/')" \
  '1 {"probe":5,"state":"off","sent":T}'
decoded=$(GPIO_REPLAY=/tmp/socket.ook GPIO_REPLAY_CLOCK=virtual pulsecap 0 --decode 2>/dev/null |
  grep -c 'ev1527: code 10863602')
check "the transmitter's line carried the socket's code" "$([ "$decoded" -ge 1 ] && echo yes || echo "no: $decoded")" yes
figure "socket code repeats decoded from the sampled line: $decoded of 10"
[ "$failed" -eq 0 ] || socket_log | tail -n 25 | sed 's/^/#   journal: /'

systemctl stop thermowatch
check "systemctl stop stops it" "$(systemctl is-active thermowatch)" inactive

# Purge: no user, no process, no file and no link under /etc/systemd.
dpkg --purge radio433 >/dev/null 2>&1
check "dpkg --purge removes the package" "$?" 0
check "no user left" "$(getent passwd thermowatch)" ""
check "no process left" "$(pgrep -x thermowatch)" ""
check "no file and no link left under /etc/systemd" "$(find /etc/systemd -name '*thermowatch*')" ""
check "no settings and no state left" \
  "$(ls -d /etc/default/thermowatch /var/lib/thermowatch /usr/lib/systemd/system/thermowatch.service 2>/dev/null)" ""

# Installed again: not enabled.
dpkg -i /radio433/radio433.deb >/dev/null 2>&1
check "installed again, it is not enabled" "$(systemctl is-enabled thermowatch 2>&1)" disabled

echo "radio433-vm-tests: $passed passed, $failed failed"
sync
systemctl poweroff --force --force
