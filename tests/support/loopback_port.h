// Ports on the loopback interface, for a broker a test starts itself: the
// benchmarks' helper, on the floor below both (bench/ includes nothing of
// tests/).
#pragma once

#include "bench/loopback_port.h"

namespace testing_support {

using bench::accepting;
using bench::freePort;

}  // namespace testing_support
