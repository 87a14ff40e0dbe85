#!/bin/sh
# Time and peak memory of the programs on long recordings: one of about a
# million pulses and one of ten million (about an hour of the noise a cheap
# receiver gives), both with probe and remote frames in them. What they
# need must not grow with the recording's length.
#   bench/memory_figures.sh BUILD_DIR
set -eu
build=${1:-build}
# The programs' folder, and the stand-in php's, as absolute paths, so that
# a step run from another folder still finds them.
build=$(cd "$build" && pwd)
fakePhp=$(cd "$(dirname "$0")/../tests/fake-php" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# thermowatch checks at start that its script is a file it can read.
printf '<?php // stand-in: php here is tests/fake-php\n' > "$work/s.php"
measure() {  # LABEL COMMAND...: seconds and peak RSS of COMMAND
  label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "  $label: failed" >&2
    cat "$work/err" >&2
    return 1
  }
  read -r seconds kb <"$work/time"
  printf "  %-34s %7.2f s %8.1f MB\n" "$label" "$seconds" "$(echo "$kb" | awk '{print $1 / 1024}')"
}
echo "Memory on long recordings (time, peak RSS)"
for repeat in 50 500; do
  pulses=$((repeat * 2 * 10000))
  file="$work/noise-$repeat.ook"
  measure "pulsegen, $pulses noise pulses" sh -c \
    "'$build/pulsegen' --repeat $repeat --noise 10000 remote:5 probe:21,1,5 >'$file'"
  measure "pulsecap --analyze" "$build/pulsecap" --analyze "$file"
  measure "pulsecap --analyze from a pipe" sh -c "cat '$file' | '$build/pulsecap' --analyze /dev/stdin"
  measure "thermowatch replay (edge, virtual)" env GPIO_REPLAY="$file" GPIO_REPLAY_CLOCK=virtual \
    GPIO_TIMING=edge PATH="$fakePhp:$PATH" "$build/thermowatch" "$work/s.php" 0
  rm -f "$file"
done
