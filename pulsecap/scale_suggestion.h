// The analysis's advice for one protocol when a transmitter's clock runs
// off: the PULSE_SCALE to try, the pulses' means against the windows, and
// another protocol that explains the same pulses as well, if one does; a
// warning when the frames at the nominal scale are only cut from longer
// trains.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pulsecap/scale_search.h"

namespace pulsecap {

// The scale to suggest for one protocol: among the scales whose frames are
// believable from every start, those that decode the most frames; of them
// the middle of the longest run, the one furthest from either edge. 0: none.
int bestScale(const ScaleSearch& search);

// Prints the advice for `search` on `out` (nothing when the nominal scale
// does as well), `all` being every protocol's search, `search` among them.
void printSuggestion(const ScaleSearch& search, const std::vector<std::unique_ptr<ScaleSearch>>& all,
                     std::FILE* out = stdout);

// A count with its noun: "1 frame", "3 frames".
std::string plural(unsigned long n, const char* one, const char* many);

}  // namespace pulsecap
