// What keeps pulsecap's listening on time on a busy board: the real-time
// round-robin class at its highest priority, as the receivers listen in.
// A poll the scheduler holds back is time the line was not looked at.
#pragma once

namespace pulsecap {

// Moves the calling thread (the one that listens; threads started before
// stay in their class) into the real-time round-robin class at its top
// priority. When that is refused, says so once on standard error, with the
// system's reason, and returns false: the listening goes on in the normal
// class.
bool enterRealtimeClass();

}  // namespace pulsecap
