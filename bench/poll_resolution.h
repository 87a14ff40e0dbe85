// How fine the pulse timer's time resolution is, beside its floor.
#pragma once

namespace bench {

struct PollResolution {
  double floorNs;  // one bare monotonic clock read plus one replayed level read
  double pollNs;   // one poll of pulseIn's loop, on a long replayed LOW pulse
};

PollResolution measurePollResolution();

}  // namespace bench
