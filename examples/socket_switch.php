<?php
// Example peer of thermowatch that answers a reading by switching a
// remote-controlled socket (a heater, a fan) with pulsesend: on when the
// probe reads below one temperature, off above another, nothing between
// (so that readings near one threshold do not switch it back and forth).
//
//   php socket_switch.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE
//
// as thermowatch runs its script: CODE the probe code (0..15), TEMPERATURE
// the magnitude in degrees (0..127), POSITIVE the sign flag (0 or 1).
//
// Settings, from the environment:
//   SOCKET_SWITCH_ON, SOCKET_SWITCH_OFF   the items pulsesend sends to switch
//                         the socket on and off, as codecatch caught them from
//                         its remote: "ev1527:10863601", "remote:12345678"
//   SOCKET_SWITCH_PIN     the transmitter's wiringPi pin (default 2)
//   SOCKET_SWITCH_PROBE   the probe code to answer (default: every probe)
//   SOCKET_SWITCH_BELOW   on below this many degrees (default 5)
//   SOCKET_SWITCH_ABOVE   off above this many degrees (default 7)
//   PULSESEND             the program (default pulsesend, found on PATH)
//
// It says what it did on standard output, one line. Its status: 0 when it
// sent or had nothing to send, 2 for bad arguments or settings, and
// pulsesend's own status when that failed.

function fail(string $message): void
{
    fwrite(STDERR, "socket_switch.php: $message\n");
    exit(2);
}

function wholeNumber(string $text, int $max, string $what): int
{
    if (!preg_match('/^[0-9]+$/', $text) || (int)$text > $max) {
        fail("$what must be a whole number from 0 to $max, not '$text'");
    }
    return (int)$text;
}

function setting(string $name, ?string $default = null): ?string
{
    $value = getenv($name);
    return $value === false || $value === '' ? $default : $value;
}

function degrees(string $name, string $default): int
{
    $text = setting($name, $default);
    if (!preg_match('/^-?[0-9]+$/', $text)) {
        fail("$name must be a whole number of degrees, not '$text'");
    }
    return (int)$text;
}

if ($argc !== 5 || $argv[1] !== 'UPDATE_ENGINE_STATE') {
    fail('usage: socket_switch.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE');
}
$code = wholeNumber($argv[2], 15, 'CODE');
$magnitude = wholeNumber($argv[3], 127, 'TEMPERATURE');
$positive = wholeNumber($argv[4], 1, 'POSITIVE');
$temperature = $positive ? $magnitude : -$magnitude;

$on = setting('SOCKET_SWITCH_ON');
$off = setting('SOCKET_SWITCH_OFF');
if ($on === null || $off === null) {
    fail('set SOCKET_SWITCH_ON and SOCKET_SWITCH_OFF to the items that switch the socket (as codecatch caught them)');
}
$pin = (string)wholeNumber(setting('SOCKET_SWITCH_PIN', '2'), 31, 'SOCKET_SWITCH_PIN');
$below = degrees('SOCKET_SWITCH_BELOW', '5');
$above = degrees('SOCKET_SWITCH_ABOVE', '7');
if ($below > $above) {
    fail("SOCKET_SWITCH_BELOW ($below) is above SOCKET_SWITCH_ABOVE ($above)");
}
$probe = setting('SOCKET_SWITCH_PROBE');
if ($probe !== null && wholeNumber($probe, 15, 'SOCKET_SWITCH_PROBE') !== $code) {
    echo "probe $code: not the one answered (SOCKET_SWITCH_PROBE=$probe)\n";
    exit(0);
}

if ($temperature < $below) {
    [$item, $state] = [$on, 'on'];
} elseif ($temperature > $above) {
    [$item, $state] = [$off, 'off'];
} else {
    echo "probe $code: $temperature C, between $below and $above: socket left as it is\n";
    exit(0);
}

// pulsesend with its arguments as a list: no shell reads them.
$command = [setting('PULSESEND', 'pulsesend'), $pin, $item];
$process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => STDOUT, 2 => STDERR], $pipes);
if ($process === false) {
    fwrite(STDERR, "socket_switch.php: cannot run $command[0]\n");
    exit(1);
}
$status = proc_close($process);
if ($status !== 0) {
    fwrite(STDERR, "socket_switch.php: $command[0] failed (status $status): socket not switched $state\n");
    exit($status);
}
echo "probe $code: $temperature C: socket switched $state ($item)\n";
exit(0);
