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
// engine_state.sqlite in the working directory. An SQLite database is a
// plain file name: an empty one, :memory: and file: URIs are refused, as
// databases that may vanish when the script ends. The same statements serve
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

// What errors may name of a connection string: where the database is and
// who logs in, never a password, whichever way it spells one. libpq reads
// a dbname that is itself a URI or a key=value string as one more
// connection string: that one is shown the same way, in quotes.
function shownConnection(string $text): string
{
    if (preg_match('~^postgres(ql)?://~', $text)) {
        $url = parse_url($text);
        if ($url === false) {
            return '(a connection URI that cannot be read)';
        }
        $where = ($url['scheme'] ?? 'postgresql') . '://';
        $where .= isset($url['user']) ? $url['user'] . '@' : '';
        $where .= $url['host'] ?? '';
        $where .= isset($url['port']) ? ':' . $url['port'] : '';
        return $where . ($url['path'] ?? '');
    }
    $kept = [];
    foreach (dsnPairs($text) as [$key, $value]) {
        $name = strtolower($key);
        if ($name === 'dbname' && (strpos($value, '=') !== false || preg_match('~^postgres(ql)?://~', $value))) {
            $kept[] = "$key='" . addcslashes(shownConnection($value), "'\\") . "'";
        } elseif (in_array($name, ['host', 'hostaddr', 'port', 'dbname', 'user', 'unix_socket', 'charset'], true)) {
            $kept[] = "$key=$value";
        }
    }
    return implode(';', $kept);
}

function shownDsn(string $dsn): string
{
    $colon = strpos($dsn, ':');
    if ($colon === false) {
        return '(not a DSN)';
    }
    $driver = substr($dsn, 0, $colon);
    // SQLite's DSN is a file name, whatever the driver's spelling (PDO finds
    // no driver for SQLITE: or sqlite2:, and says so): shown whole.
    if (preg_match('/^sqlite/i', trim($driver))) {
        return $dsn;
    }
    return "$driver:" . shownConnection(substr($dsn, $colon + 1));
}

// Every password a connection string holds, in a dbname within it too.
function passwordsIn(string $text): array
{
    $secrets = [];
    if (preg_match('~^postgres(ql)?://~', $text)) {
        if (($url = parse_url($text)) !== false) {
            if (isset($url['pass'])) {
                $secrets[] = $url['pass'];
                $secrets[] = urldecode($url['pass']);
            }
            parse_str($url['query'] ?? '', $query);
            foreach ($query as $key => $value) {
                if (strtolower((string)$key) === 'password' && is_string($value) && $value !== '') {
                    $secrets[] = $value;
                }
            }
        }
        return $secrets;
    }
    foreach (dsnPairs($text) as [$key, $value]) {
        if (strtolower($key) === 'password' && $value !== '') {
            $secrets[] = $value;
        } elseif (strtolower($key) === 'dbname' && $value !== '') {
            $secrets = array_merge($secrets, passwordsIn($value));
        }
    }
    return $secrets;
}

// Every password the DSN and the settings hold, for scrubbing messages.
function secretsOf(string $dsn): array
{
    $secrets = passwordsIn((string)substr($dsn, (int)strpos($dsn, ':') + 1));
    $password = setting('ENGINE_STATE_PASSWORD');
    if ($password !== null) {
        $secrets[] = $password;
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
    // Who logs in is no secret, and errors name it (libpq's 'password
    // authentication failed for user "..."').
    $safe = ['='];
    if (setting('ENGINE_STATE_USER') !== null) {
        $safe[] = setting('ENGINE_STATE_USER');
    }
    $rest = (string)substr($shown, (int)strpos($shown, ':') + 1);
    if (preg_match('~^postgres(ql)?://~', $rest) && ($url = parse_url($rest)) !== false) {
        foreach (['host', 'port', 'user'] as $part) {
            if (isset($url[$part])) {
                $safe[] = (string)$url[$part];
            }
        }
        // The query's host (a socket's folder) and user, as the URI gives them.
        $full = parse_url((string)substr($dsn, (int)strpos($dsn, ':') + 1));
        parse_str(is_array($full) ? ($full['query'] ?? '') : '', $query);
        foreach (['host', 'user'] as $part) {
            if (isset($query[$part]) && is_string($query[$part])) {
                $safe[] = $query[$part];
            }
        }
    } else {
        foreach (dsnPairs($rest) as [, $value]) {
            $safe[] = $value;
        }
    }
    // libpq names the socket it tried: a host that is a folder, and the
    // socket's name in it.
    $isSocket = function (string $word) use ($safe): bool {
        foreach ($safe as $value) {
            if ($value !== '' && $value[0] === '/'
                && preg_match('~^' . preg_quote(rtrim($value, '/'), '~') . '/\.s\.PGSQL\.[0-9]+$~', $word)) {
                return true;
            }
        }
        return false;
    };
    return preg_replace_callback('/"([^"]*)"/', function ($q) use ($safe, $isSocket) {
        return in_array($q[1], $safe, true) || $isSocket($q[1]) ? $q[0] : '"***"';
    }, $message);
}

// Whether a query failed because the table is missing: PostgreSQL's
// undefined_table, SQLite's "no such table" naming this one.
function missingTable(PDOException $e, string $table): bool
{
    if ($e->getCode() === '42P01') {
        return true;
    }
    return (bool)preg_match('/\bno such table: (main\.)?' . preg_quote($table, '/') . '$/', $e->getMessage());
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

// ENGINE_STATE_DB is a file name: one that begins with "sqlite:" was meant
// as a DSN, and would make a file of that name.
$file = setting('ENGINE_STATE_DB');
if ($file !== null && setting('ENGINE_STATE_DSN') === null && preg_match('/^sqlite[0-9]*:/i', $file)) {
    fail("ENGINE_STATE_DB is a file name, and '$file' would make a file of that very name: "
         . "give the file alone, as ENGINE_STATE_DB=" . preg_replace('/^sqlite[0-9]*:/i', '', $file)
         . ", or the DSN as ENGINE_STATE_DSN=$file");
}
$dsn = setting('ENGINE_STATE_DSN') ?? 'sqlite:' . ($file ?? getcwd() . '/engine_state.sqlite');
$receiver = setting('ENGINE_STATE_RECEIVER') ?? gethostname();
$shown = shownDsn($dsn);
// SQLite takes an empty path or :memory: for a database that vanishes when
// the script ends: every reading would be "stored" and lost.
if (preg_match('/^sqlite:(:memory:)?$/', $dsn)) {
    fail("'$dsn' is a database that vanishes when the script ends, which would keep no reading: "
         . 'give a file, as sqlite:/var/lib/thermowatch/engine_state.sqlite');
}
// PDO opens a name that begins with "file:" as an SQLite URI, which can
// name a database in memory in many spellings (file::memory:, mode=memory,
// vfs=memdb, an empty path): only a plain file name is taken.
// A path that ends with "/" names a folder, yet SQLite makes a file of the
// name before the slash.
if (strncmp($dsn, 'sqlite:', 7) === 0 && substr($dsn, -1) === '/') {
    fail("'$dsn' ends with '/', a folder: give the database's file, as "
         . 'sqlite:/var/lib/thermowatch/engine_state.sqlite');
}
if (strncmp($dsn, 'sqlite:file:', 12) === 0) {
    fail("'$dsn' is an SQLite URI, which may name a database that vanishes when the script ends: "
         . 'give a plain file name, as sqlite:/var/lib/thermowatch/engine_state.sqlite');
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
        } catch (PDOException $e) {
            if (!missingTable($e, $name)) {
                throw $e;  // no right to read it, a damaged file: said as it is
            }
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
