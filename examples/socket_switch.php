<?php
// Example peer of thermowatch that answers a reading by switching a
// remote-controlled socket (a heater, a fan) with pulsesend: on when the
// probe reads below one temperature, off above another, nothing between
// (so that readings near one threshold do not switch it back and forth).
// It answers one probe only, and keeps the state it last sent in a file:
// the socket's code is sent when the state changes, and again after
// SOCKET_SWITCH_RESEND seconds (for a socket that missed it), not at every
// reading.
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
//   SOCKET_SWITCH_PROBE   the probe code to answer (default: the first probe
//                         heard, kept in the state file)
//   SOCKET_SWITCH_BELOW   on below this many degrees (default 5)
//   SOCKET_SWITCH_ABOVE   off above this many degrees (default 7)
//   SOCKET_SWITCH_RESEND  seconds after which a state already sent is sent
//                         again (default 900; 0: never)
//   SOCKET_SWITCH_STATE   the state file (default socket_switch.state in
//                         the service's state directory, $STATE_DIRECTORY,
//                         else in the working directory)
//   SOCKET_SWITCH_PULSE_SCALE, SOCKET_SWITCH_PIN_NUMBERING
//                         PULSE_SCALE and GPIO_PIN_NUMBERING for pulsesend
//                         (unset by default): the service's own PULSE_SCALE
//                         and GPIO_PIN_NUMBERING are the receiver's, and are
//                         never passed on, so that what the receiver needs
//                         never changes what is sent or on which pin
//   PULSESEND             the program (default pulsesend, found on PATH)
//
// It says what it did on standard output, one line. Its status: 0 when it
// sent or had nothing to send, 2 for bad arguments or settings (an item
// that begins with '-', a PULSESEND that is no program, a state file that
// is not one), pulsesend's own status when that failed, 1 when the state
// could not be kept after a send, and 128+N when a signal N ended it.

function fail(string $message): void
{
    fwrite(STDERR, "socket_switch.php: $message\n");
    exit(2);
}

function wholeNumber(string $text, int $max, string $what): int
{
    if (!preg_match('/^[0-9]+$/D', $text) || (int)$text > $max) {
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
    if (!preg_match('/^-?[0-9]+$/D', $text)) {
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
$resend = wholeNumber(setting('SOCKET_SWITCH_RESEND', '900'), 31536000, 'SOCKET_SWITCH_RESEND');

// The state: the probe answered, the state last sent and when. Written
// whole (a new file renamed over the old), so that a cut never leaves half.
$stateDir = setting('STATE_DIRECTORY');
if ($stateDir !== null) {
    $stateDir = explode(':', $stateDir)[0];
}
$stateFile = setting('SOCKET_SWITCH_STATE', ($stateDir !== null ? $stateDir . '/' : '') . 'socket_switch.state');
$kept = ['probe' => null, 'state' => null, 'sent' => 0];
if (file_exists($stateFile)) {
    $text = @file_get_contents($stateFile);
    $read = $text === false ? null : json_decode($text, true);
    if (!is_array($read) || !array_key_exists('probe', $read) || !array_key_exists('state', $read)
        || !array_key_exists('sent', $read) || !is_int($read['sent'])
        || !($read['probe'] === null || (is_int($read['probe']) && $read['probe'] >= 0 && $read['probe'] <= 15))
        || !in_array($read['state'], [null, 'on', 'off'], true)) {
        fail("SOCKET_SWITCH_STATE: $stateFile is not a state this script wrote (remove it to start afresh)");
    }
    $kept = $read;
}

function keep(string $file, array $state): ?string
{
    $new = $file . '.new';
    if (@file_put_contents($new, json_encode($state) . "\n") === false || !@rename($new, $file)) {
        $error = error_get_last();
        @unlink($new);
        return $error !== null ? $error['message'] : 'cannot write';
    }
    return null;
}

$probe = setting('SOCKET_SWITCH_PROBE');
$adopted = false;
if ($probe !== null) {
    $answered = wholeNumber($probe, 15, 'SOCKET_SWITCH_PROBE');
    $why = "SOCKET_SWITCH_PROBE=$probe";
} elseif ($kept['probe'] !== null) {
    $answered = $kept['probe'];
    $why = "probe $answered, the first one heard";
} else {
    // The first probe heard is the one answered from now on: a neighbour's
    // probe heard later never switches the socket.
    $answered = $code;
    $why = '';
    $adopted = true;
    $kept['probe'] = $code;
}
if ($answered !== $code) {
    echo "probe $code: not the one answered ($why)\n";
    exit(0);
}
// Kept at once, whatever comes of this reading: a send that fails does not
// leave the choice to the next probe heard.
if ($adopted) {
    $error = keep($stateFile, $kept);
    if ($error !== null) {
        fwrite(STDERR, "socket_switch.php: cannot keep the probe answered in $stateFile: $error\n");
        exit(1);
    }
}
$note = $adopted ? " (probe $code answered from now on: the first one heard)" : '';

// Says what was done, keeps the state when `$kept` changed, and ends.
function finish(string $line, string $stateFile, array $kept, bool $changed): void
{
    $error = $changed ? keep($stateFile, $kept) : null;
    echo $line;
    if ($error !== null) {
        fwrite(STDERR, "socket_switch.php: cannot keep the state in $stateFile: $error\n");
        exit(1);
    }
    exit(0);
}

if ($temperature < $below) {
    [$item, $state] = [$on, 'on'];
} elseif ($temperature > $above) {
    [$item, $state] = [$off, 'off'];
} else {
    finish("probe $code: $temperature C, between $below and $above: socket left as it is$note\n", $stateFile, $kept,
           false);
}
$now = time();
$again = $kept['state'] === $state;
if ($again && ($resend === 0 || $now - $kept['sent'] < $resend)) {
    finish("probe $code: $temperature C: socket already switched $state, " . max(0, $now - $kept['sent']) .
           " s ago$note\n", $stateFile, $kept, false);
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

// pulsesend with its arguments as a list: no shell reads them. Its
// environment is this one's without the receiver's PULSE_SCALE and
// GPIO_PIN_NUMBERING, which are the transmitter's only when named so.
$environment = getenv();
unset($environment['PULSE_SCALE'], $environment['GPIO_PIN_NUMBERING']);
foreach (['SOCKET_SWITCH_PULSE_SCALE' => 'PULSE_SCALE', 'SOCKET_SWITCH_PIN_NUMBERING' => 'GPIO_PIN_NUMBERING'] as $from => $to) {
    $value = setting($from);
    if ($value !== null) {
        $environment[$to] = $value;
    }
}
$command = [$program, '--', $pin, $item];
$process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => STDOUT, 2 => STDERR], $pipes, null, $environment);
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
$kept['state'] = $state;
$kept['sent'] = $now;
$what = $again ? "socket switched $state again, for a socket that missed it" : "socket switched $state";
finish("probe $code: $temperature C: $what ($item)$note\n", $stateFile, $kept, true);
