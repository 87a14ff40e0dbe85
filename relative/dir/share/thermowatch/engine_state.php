<?php
// Example peer of thermowatch: stores each reading in a database and says
// what it stored. Several receivers may write to one database at once.
//
//   php engine_state.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE
//   php engine_state.php CREATE_TABLES
//
// CODE is the probe code (0..15), TEMPERATURE the magnitude in degrees
// (0..127), POSITIVE the sign flag (0 or 1). The tables are created when
// missing, by the first reading or by CREATE_TABLES (run it once with a
// login that may create them; the receivers' logins then need only SELECT,
// INSERT and UPDATE on the two tables).
//
// The database: ENGINE_STATE_DSN, a PDO DSN (pgsql:host=db.lan;dbname=house,
// sqlite:/var/lib/thermowatch/engine_state.sqlite), with ENGINE_STATE_USER
// and ENGINE_STATE_PASSWORD; else the SQLite file ENGINE_STATE_DB; else
// engine_state.sqlite in the working directory. The same statements serve
// SQLite and PostgreSQL:
//   probe_state    the latest reading of each probe (an upsert)
//   probe_reading  every reading, with its time (UTC) and the receiver's
//                  name: ENGINE_STATE_RECEIVER, else the host name

function fail(string $message): void
{
    fwrite(STDERR, "engine_state.php: $message\n");
    exit(2);
}

function wholeNumber(string $text, int $max, string $what): int
{
    if (!preg_match('/^[0-9]+$/', $text) || (int)$text > $max) {
        fail("$what must be a whole number from 0 to $max, not '$text'");
    }
    return (int)$text;
}

function setting(string $name): ?string
{
    $value = getenv($name);
    return $value === false || $value === '' ? null : $value;
}

// The key=value pairs of a DSN, as libpq reads a connection string (blanks
// around '=', values in single quotes with backslash escapes) and as PDO
// separates them (';', which the pgsql driver turns into blanks).
function dsnPairs(string $text): array
{
    preg_match_all("/([A-Za-z_][A-Za-z0-9_]*)\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'?|[^\\s;]*)/", $text, $m, PREG_SET_ORDER);
    $pairs = [];
    foreach ($m as $pair) {
        $value = $pair[2];
        if ($value !== '' && $value[0] === "'") {
            $value = stripcslashes(trim($value, "'"));
        }
        $pairs[] = [$pair[1], $value];
    }
    return $pairs;
}

// What errors may name of the DSN: where the database is and who logs in,
// never a password, whichever way the DSN spells one.
function shownDsn(string $dsn): string
{
    $colon = strpos($dsn, ':');
    if ($colon === false) {
        return '(not a DSN)';
    }
    $driver = substr($dsn, 0, $colon);
    $rest = substr($dsn, $colon + 1);
    if ($driver === 'sqlite') {
        return $dsn;  // a file name
    }
    if (preg_match('~^postgres(ql)?://~', $rest)) {
        $url = parse_url($rest);
        if ($url === false) {
            return "$driver:(a connection URI that cannot be read)";
        }
        $where = ($url['scheme'] ?? 'postgresql') . '://';
        $where .= isset($url['user']) ? $url['user'] . '@' : '';
        $where .= $url['host'] ?? '';
        $where .= isset($url['port']) ? ':' . $url['port'] : '';
        return "$driver:$where" . ($url['path'] ?? '');
    }
    $kept = [];
    foreach (dsnPairs($rest) as [$key, $value]) {
        if (in_array(strtolower($key), ['host', 'hostaddr', 'port', 'dbname', 'user', 'unix_socket', 'charset'], true)) {
            $kept[] = "$key=$value";
        }
    }
    return "$driver:" . implode(';', $kept);
}

// Every password the DSN and the settings hold, for scrubbing messages.
function secretsOf(string $dsn): array
{
    $secrets = [];
    $password = setting('ENGINE_STATE_PASSWORD');
    if ($password !== null) {
        $secrets[] = $password;
    }
    $rest = (string)substr($dsn, (int)strpos($dsn, ':') + 1);
    foreach (dsnPairs($rest) as [$key, $value]) {
        if (strtolower($key) === 'password' && $value !== '') {
            $secrets[] = $value;
        }
    }
    if (preg_match('~^postgres(ql)?://~', $rest) && ($url = parse_url($rest)) !== false && isset($url['pass'])) {
        $secrets[] = $url['pass'];
        $secrets[] = urldecode($url['pass']);
    }
    return $secrets;
}

// A driver's message without a password in it: every secret, and every
// quoted word the driver echoes back from a DSN it could not read (libpq's
// 'missing "=" after "..."'), but for the DSN's safe values.
function scrubbed(string $message, string $dsn, string $shown): string
{
    foreach (secretsOf($dsn) as $secret) {
        $message = str_replace($secret, '***', $message);
        foreach (preg_split('/\\s+/', $secret, -1, PREG_SPLIT_NO_EMPTY) as $word) {
            $message = str_replace($word, '***', $message);
        }
    }
    $safe = ['='];
    $rest = (string)substr($shown, (int)strpos($shown, ':') + 1);
    if (preg_match('~^postgres(ql)?://~', $rest) && ($url = parse_url($rest)) !== false) {
        foreach (['host', 'port', 'user'] as $part) {
            if (isset($url[$part])) {
                $safe[] = (string)$url[$part];
            }
        }
    } else {
        foreach (dsnPairs($rest) as [, $value]) {
            $safe[] = $value;
        }
    }
    return preg_replace_callback('/"([^"]*)"/', function ($q) use ($safe) {
        return in_array($q[1], $safe, true) ? $q[0] : '"***"';
    }, $message);
}

$args = array_slice($argv, 1);
$creatingTables = $args === ['CREATE_TABLES'];
if (!$creatingTables && (count($args) !== 4 || $args[0] !== 'UPDATE_ENGINE_STATE')) {
    fail('usage: engine_state.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE, or CREATE_TABLES');
}
if (!$creatingTables) {
    $code = wholeNumber($args[1], 15, 'CODE');
    $temperature = wholeNumber($args[2], 127, 'TEMPERATURE');
    $positive = wholeNumber($args[3], 1, 'POSITIVE');
}

$dsn = setting('ENGINE_STATE_DSN') ?? 'sqlite:' . (setting('ENGINE_STATE_DB') ?? getcwd() . '/engine_state.sqlite');
$receiver = setting('ENGINE_STATE_RECEIVER') ?? gethostname();
$shown = shownDsn($dsn);
// SQLite takes an empty path or :memory: for a database that vanishes when
// the script ends: every reading would be "stored" and lost.
if (preg_match('/^sqlite:(:memory:)?$/', $dsn)) {
    fail("'$dsn' is a database that vanishes when the script ends, which would keep no reading: "
         . 'give a file, as sqlite:/var/lib/thermowatch/engine_state.sqlite');
}

$tables = [
    'probe_state' => 'CREATE TABLE IF NOT EXISTS probe_state (
         probe_code  INTEGER PRIMARY KEY,
         temperature INTEGER NOT NULL,
         positive    INTEGER NOT NULL,
         updated_at  TEXT    NOT NULL)',
    'probe_reading' => 'CREATE TABLE IF NOT EXISTS probe_reading (
         received_at TEXT    NOT NULL,
         receiver    TEXT    NOT NULL,
         probe_code  INTEGER NOT NULL,
         temperature INTEGER NOT NULL,
         positive    INTEGER NOT NULL)',
];

try {
    $db = new PDO($dsn, setting('ENGINE_STATE_USER'), setting('ENGINE_STATE_PASSWORD'),
                  [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
    if ($db->getAttribute(PDO::ATTR_DRIVER_NAME) === 'sqlite') {
        // Another receiver writing: wait for it, do not fail as "locked".
        $db->exec('PRAGMA busy_timeout = 30000');
    }
    // A table is created only when it is missing: PostgreSQL checks the
    // right to create in the schema even for CREATE TABLE IF NOT EXISTS of
    // a table that exists, which a receiver's login need not have. Two
    // receivers creating the tables at the same moment can collide on
    // PostgreSQL: the second try finds them made.
    foreach ($tables as $name => $table) {
        try {
            $db->query("SELECT 1 FROM $name WHERE 1 = 0");
            continue;
        } catch (PDOException $missing) {
        }
        for ($try = 1; ; ++$try) {
            try {
                $db->exec($table);
                break;
            } catch (PDOException $e) {
                if ($try === 3) {
                    throw $e;
                }
                usleep(200000);
            }
        }
    }
    if ($creatingTables) {
        echo "tables ready in $shown\n";
        exit(0);
    }
    $now = gmdate('Y-m-d\TH:i:s\Z');
    $db->beginTransaction();
    $db->prepare('INSERT INTO probe_state (probe_code, temperature, positive, updated_at)
                  VALUES (?, ?, ?, ?)
                  ON CONFLICT (probe_code) DO UPDATE SET
                      temperature = excluded.temperature,
                      positive    = excluded.positive,
                      updated_at  = excluded.updated_at')
       ->execute([$code, $temperature, $positive, $now]);
    $db->prepare('INSERT INTO probe_reading (received_at, receiver, probe_code, temperature, positive)
                  VALUES (?, ?, ?, ?, ?)')
       ->execute([$now, $receiver, $code, $temperature, $positive]);
    $db->commit();
} catch (PDOException $e) {
    fail("cannot store in '$shown': " . scrubbed($e->getMessage(), $dsn, $shown));
}

echo "stored probe $code: $temperature C, positive $positive\n";
