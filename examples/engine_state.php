<?php
// Example peer of thermowatch: stores each reading in a database and says
// what it stored. Several receivers may write to one database at once.
//
//   php engine_state.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE
//
// CODE is the probe code (0..15), TEMPERATURE the magnitude in degrees
// (0..127), POSITIVE the sign flag (0 or 1).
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

$args = array_slice($argv, 1);
if (count($args) !== 4 || $args[0] !== 'UPDATE_ENGINE_STATE') {
    fail('usage: engine_state.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE');
}
$code = wholeNumber($args[1], 15, 'CODE');
$temperature = wholeNumber($args[2], 127, 'TEMPERATURE');
$positive = wholeNumber($args[3], 1, 'POSITIVE');

$dsn = setting('ENGINE_STATE_DSN') ?? 'sqlite:' . (setting('ENGINE_STATE_DB') ?? getcwd() . '/engine_state.sqlite');
$receiver = setting('ENGINE_STATE_RECEIVER') ?? gethostname();
// What errors name: the DSN without any password in it.
$shown = preg_replace('/password=[^;]*/i', 'password=...', $dsn);

$tables = [
    'CREATE TABLE IF NOT EXISTS probe_state (
         probe_code  INTEGER PRIMARY KEY,
         temperature INTEGER NOT NULL,
         positive    INTEGER NOT NULL,
         updated_at  TEXT    NOT NULL)',
    'CREATE TABLE IF NOT EXISTS probe_reading (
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
    // Two receivers creating the tables at the same moment can collide on
    // PostgreSQL: the second try finds them made.
    for ($try = 1; ; ++$try) {
        try {
            foreach ($tables as $table) {
                $db->exec($table);
            }
            break;
        } catch (PDOException $e) {
            if ($try === 3) {
                throw $e;
            }
            usleep(200000);
        }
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
    fail("cannot store in '$shown': " . $e->getMessage());
}

echo "stored probe $code: $temperature C, positive $positive\n";
