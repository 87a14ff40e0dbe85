// The protocol codecatch --protocol names: one of the remotes' protocols
// whose code it can read from LOW pulses alone.
#pragma once

#include <string>

#include "protocols/protocol_list.h"

namespace codecatch {

// The protocol `name` names, whatever the case of its letters ("EV1527",
// "RCSwitch2"), or null with `error` saying why it cannot be listened for
// and which names can.
const protocols::Protocol* remoteProtocol(const std::string& name, std::string& error);

}  // namespace codecatch
