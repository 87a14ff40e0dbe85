# What pulsesend -v says of its lateness on standard error, read back from
# the file it went to, for bench/send_figures.sh (which sources this file).
# The lines are pulsesend's own (pulsesend/lateness.cpp):
#   pulsesend: sent N items: E edges in T ms, late by median A us, p99 B us, max C us
#   pulsesend: sent N items: E edges in T ms, late by up to C us
#   pulsesend: 1 frame sent again: their edges came up to W us late, ...
#   pulsesend: N frames sent again: their edges came up to W us late, ...
#   pulsesend: a frame could not be sent on time: its edges came up to ...
#   pulsesend: N frames could not be sent on time: their edges came up to ...

# "A B C": the lateness of all the items' edges, median, p99 and max in us
# ("?" for a figure not said).
lateness_of() {
  sed -n -e 's/^pulsesend: sent [0-9]* items: .*late by median \(.*\) us, p99 \(.*\) us, max \(.*\) us$/\1 \2 \3/p' \
    -e 's/^pulsesend: sent [0-9]* items: .*late by up to \(.*\) us$/? ? \1/p' "$1"
}

# "N W": the frames sent again and their worst lateness in us; "0" for none.
sent_again_of() {
  _again=$(sed -n 's/^pulsesend: \([0-9]*\) frames\{0,1\} sent again: .* up to \([0-9.]*\) us late.*/\1 \2/p' "$1")
  echo "${_again:-0}"
}

# The frames still late after every send again (given up): a number, "0"
# for none.
still_late_of() {
  _late=$(sed -n -e 's/^pulsesend: a frame could not be sent on time: .*/1/p' \
    -e 's/^pulsesend: \([0-9][0-9]*\) frames could not be sent on time: .*/\1/p' "$1")
  echo "${_late:-0}"
}
