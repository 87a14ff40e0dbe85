<?php
// Example peer of thermowatch: stores the latest reading of each probe in a
// SQLite database and says what it stored.
//
//   php engine_state.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE
//
// CODE is the probe code (0..15), TEMPERATURE the magnitude in degrees
// (0..127), POSITIVE the sign flag (0 or 1). The database is the file named
// by ENGINE_STATE_DB, or engine_state.sqlite in the working directory.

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

$args = array_slice($argv, 1);
if (count($args) !== 4 || $args[0] !== 'UPDATE_ENGINE_STATE') {
    fail('usage: engine_state.php UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE');
}
$code = wholeNumber($args[1], 15, 'CODE');
$temperature = wholeNumber($args[2], 127, 'TEMPERATURE');
$positive = wholeNumber($args[3], 1, 'POSITIVE');

$path = getenv('ENGINE_STATE_DB');
if ($path === false || $path === '') {
    $path = getcwd() . '/engine_state.sqlite';
}

try {
    $db = new PDO('sqlite:' . $path, null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
    $db->exec('CREATE TABLE IF NOT EXISTS probe_state (
                   probe_code  INTEGER PRIMARY KEY,
                   temperature INTEGER NOT NULL,
                   positive    INTEGER NOT NULL,
                   updated_at  TEXT    NOT NULL)');
    $store = $db->prepare('INSERT INTO probe_state (probe_code, temperature, positive, updated_at)
                           VALUES (?, ?, ?, ?)
                           ON CONFLICT (probe_code) DO UPDATE SET
                               temperature = excluded.temperature,
                               positive    = excluded.positive,
                               updated_at  = excluded.updated_at');
    $store->execute([$code, $temperature, $positive, gmdate('Y-m-d\TH:i:s\Z')]);
} catch (PDOException $e) {
    fail("cannot store in '$path': " . $e->getMessage());
}

echo "stored probe $code: $temperature C, positive $positive\n";
