# Sourced by the scripts that build a Debian with mmdebstrap: sets
# `sources` to this machine's apt source files that hold an entry, the
# words mmdebstrap takes to build from what the machine is configured with.
sources=""
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && grep -qv '^[[:space:]]*\(#\|$\)' "$f" && sources="$sources $f"
done
