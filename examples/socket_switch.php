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
// sent or had nothing to send, 2 for bad arguments or settings (an item
// that begins with '-', a PULSESEND that is no program), pulsesend's own
// status when that failed, and 128+N when a signal N ended it.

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

// An item is never an option of pulsesend's ("--help" would be taken as
// one and "sent" with status 0); "--" before the pin says so to pulsesend too.
if ($item[0] === '-') {
    fail("SOCKET_SWITCH_" . strtoupper($state) . " must be an item such as ev1527:10863601, not '$item'");
}

// The program, found as the shell would find it: a clear error when there
// is none, rather than a warning from PHP.
function program(string $name): ?string
{
    if (strpos($name, '/') !== false) {
        return is_file($name) && is_executable($name) ? $name : null;
    }
    foreach (explode(':', (string)getenv('PATH')) as $dir) {
        $path = ($dir === '' ? '.' : $dir) . '/' . $name;
        if (is_file($path) && is_executable($path)) {
            return $path;
        }
    }
    return null;
}

$name = setting('PULSESEND', 'pulsesend');
$program = program($name);
if ($program === null) {
    fail("PULSESEND: no program '$name' to run (not found, or not executable)");
}

// pulsesend with its arguments as a list: no shell reads them.
$command = [$program, '--', $pin, $item];
$process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => STDOUT, 2 => STDERR], $pipes);
if ($process === false) {
    fwrite(STDERR, "socket_switch.php: cannot run $name\n");
    exit(1);
}
// Its end as the shell tells it: an exit status, or the signal that ended it.
do {
    $info = proc_get_status($process);
    if ($info['running']) {
        usleep(10000);
    }
} while ($info['running']);
proc_close($process);
if ($info['signaled']) {
    $signal = $info['termsig'];
    fwrite(STDERR, "socket_switch.php: $name ended by signal $signal: socket not switched $state\n");
    exit(128 + $signal);
}
$status = $info['exitcode'];
if ($status !== 0) {
    fwrite(STDERR, "socket_switch.php: $name failed (status $status): socket not switched $state\n");
    exit($status);
}
echo "probe $code: $temperature C: socket switched $state ($item)\n";
exit(0);
