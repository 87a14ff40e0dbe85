// SIGHUP: a reload asked for (systemctl kill -s HUP, a stray kill -HUP, a
// terminal that hangs up) never ends the receiver. Its settings come from
// its environment, read once at start, so a hangup cannot apply changed
// ones: it is said, with how to apply them, and listening goes on.
#pragma once

namespace thermowatch {

// Where SIGHUP is at its default (not ignored, as under nohup), makes it
// keep thermowatch running, noted for sayHangup(). The script is not sent
// it: it runs on too.
void keepRunningAtHangup();

// Says, once for each SIGHUP that came since the last call, that it came
// and what it does: nothing to the settings. Cheap when none came; called
// from the listening loop's regular calls (keepAlive()).
void sayHangup();

}  // namespace thermowatch
