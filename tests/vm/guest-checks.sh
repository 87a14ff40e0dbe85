# The checks' bookkeeping, shared by the guests' test scripts (sourced):
# "ok - NAME" or "not ok - NAME" and its details a check, counted for the
# summary line the host reads.
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() {
  failed=$((failed + 1))
  echo "not ok - $1"
  shift
  for line in "$@"; do echo "#   $line"; done
}
# check NAME GOT WANT
check() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got:  $2" "want: $3"; fi
}
# check_contains NAME TEXT PART
check_contains() {
  case "$2" in
    *"$3"*) pass "$1" ;;
    *) fail "$1" "got:  $2" "want something with: $3" ;;
  esac
}
