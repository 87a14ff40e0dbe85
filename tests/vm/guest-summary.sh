# Sourced by the scripts that boot a test guest: what the guest's console
# says of its checks, read on the host.
# guest_summary NAME QEMU_STATUS CONSOLE: prints the checks and the figures;
# "NAME: N checks passed", or, unless every check ran and passed, NAME
# FAILED with the whole console, and exits 1.
guest_summary() {
  summary=$(grep -a 'radio433-vm-tests: ' "$3" | tail -n 1 | tr -d '\r')
  passed=$(echo "$summary" | sed -n 's/.*: \([0-9]*\) passed.*/\1/p')
  failed=$(echo "$summary" | sed -n 's/.*, \([0-9]*\) failed.*/\1/p')
  grep -a -E '^(ok|not ok|#) ' "$3" | tr -d '\r' || true
  grep -a 'radio433-figure: ' "$3" | tr -d '\r' | sed 's/^radio433-figure: /  /' || true
  if [ "$2" -ne 0 ] || [ -z "$summary" ] || [ "${passed:-0}" -eq 0 ] || [ "${failed:-1}" -ne 0 ]; then
    echo "$1 FAILED (qemu status $2; ${summary:-no summary: the checks did not run to their end})."
    echo "----- guest console -----"
    tr -d '\r' < "$3"
    echo "-------------------------"
    exit 1
  fi
  echo "$1: $passed checks passed"
}
