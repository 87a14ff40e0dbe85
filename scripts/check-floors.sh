#!/bin/sh
# Checks that every include of the source tree points to its own folder or to
# a folder on a lower floor of scripts/floors.txt: never up, never sideways.
# Reads #include "..." (and #include <...> of a folder in the table) in every
# C and C++ file under the tree's folders, and names each one that does not,
# with its file and line and the two floors. A folder of sources missing from
# the table fails too. Usage: scripts/check-floors.sh [SOURCE_DIR]
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"
table=scripts/floors.txt
if [ ! -r "$table" ]; then
  echo "check-floors: cannot read $table" >&2
  exit 2
fi

# The tree's folders; build trees (build, build-check, ... or any folder
# with a CMakeCache.txt) hold no sources of the tree.
folders=
for folder in */; do
  folder=${folder%/}
  case $folder in build*) continue ;; esac
  [ -f "$folder/CMakeCache.txt" ] && continue
  folders="$folders $folder"
done

# shellcheck disable=SC2086 # the folders' names hold no blanks
find $folders -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print |
  LC_ALL=C sort |
  awk -v table="$table" '
    BEGIN {
      floors = 0
      while ((status = (getline line < table)) > 0) {
        sub(/#.*/, "", line)
        n = split(line, names, /[ \t]+/)
        counted = 0
        for (i = 1; i <= n; i++) {
          if (names[i] == "") continue
          if (!counted) { floors++; counted = 1 }
          if (names[i] in floor) {
            printf "check-floors: %s names %s/ twice\n", table, names[i] > "/dev/stderr"
            failed = 1
          }
          floor[names[i]] = floors
        }
      }
      if (status < 0 || floors == 0) {
        printf "check-floors: %s holds no floors\n", table > "/dev/stderr"
        unreadable = 1
        exit 2
      }
      close(table)
    }
    function readable(name,   line, status) {
      status = (getline line < name)
      close(name)
      return status >= 0
    }
    function describe(name) { return name "/ (floor " floor[name] ")" }
    {
      file = $0
      folder = file; sub(/\/.*/, "", folder)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      if (!(folder in floor)) {
        if (!(folder in untabled)) {
          printf "%s: %s/ holds sources but has no floor in %s\n", file, folder, table > "/dev/stderr"
          untabled[folder] = 1
        }
        failed = 1
        next
      }
      number = 0
      while ((status = (getline text < file)) > 0) {
        number++
        if (text !~ /^[ \t]*#[ \t]*include[ \t]*["<]/) continue
        quoted = text ~ /^[ \t]*#[ \t]*include[ \t]*"/
        path = text
        sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", path)
        sub(/[">].*/, "", path)
        top = path; sub(/\/.*/, "", top)
        if (path !~ /\//) top = ""
        if (!quoted && !(top in floor)) continue
        if (path ~ /(^|\/)\.\.?\//) {
          printf "%s:%d: \"%s\" climbs with . or ..: name the header from its folder, as \"gpio/board.h\"\n", \
                 file, number, path > "/dev/stderr"
          failed = 1
          continue
        }
        if (top in floor) {
          target = top
        } else if (readable(dir "/" path) || readable(folder "/" path)) {
          # A header named from the including file'\''s own folder, or from its
          # floor'\''s (tests/ names "support/programs.h"): its own floor.
          target = folder
        } else {
          printf "%s:%d: \"%s\" is in no folder of %s\n", file, number, path, table > "/dev/stderr"
          failed = 1
          continue
        }
        if (target == folder || floor[target] < floor[folder]) continue
        printf "%s:%d: %s includes %s (\"%s\"), %s it\n", file, number, describe(folder), \
               describe(target), path, floor[target] == floor[folder] ? "beside" : "above" > "/dev/stderr"
        failed = 1
      }
      if (status < 0) {
        printf "check-floors: cannot read %s\n", file > "/dev/stderr"
        failed = 1
      }
      close(file)
      files++
    }
    END {
      if (unreadable) exit 2
      if (failed) {
        printf "check-floors: includes out of the floors of %s (lowest first)\n", table > "/dev/stderr"
        exit 1
      }
      printf "check-floors: %d files, every include on its own floor or below\n", files
    }'
