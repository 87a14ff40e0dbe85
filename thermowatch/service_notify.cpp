#include "thermowatch/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpio/monotonic_clock.h"
#include "thermowatch/hangup.h"
#include "thermowatch/held_output.h"
#include "thermowatch/script_runner.h"

namespace thermowatch {
namespace {

struct Notifier {
  bool read = false;
  sockaddr_un address{};
  socklen_t length = 0;  // 0: no service manager to tell
  std::uint64_t watchdog = 0;  // us
  std::uint64_t fedAt = 0;     // monotonic us
};

Notifier n;

constexpr std::uint64_t kLongestCallGapMicros = 1000000;

void setUp() {
  if (n.read) return;
  n.read = true;
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || (socketName[0] != '/' && socketName[0] != '@')) return;
  const std::size_t size = std::strlen(socketName);
  if (size >= sizeof n.address.sun_path) return;
  n.address.sun_family = AF_UNIX;
  std::memcpy(n.address.sun_path, socketName, size);
  if (socketName[0] == '@') n.address.sun_path[0] = '\0';  // an abstract socket
  n.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  // The watchdog is ours when WATCHDOG_PID is unset or names this process.
  const char* usec = std::getenv("WATCHDOG_USEC");
  const char* pid = std::getenv("WATCHDOG_PID");
  if (usec != nullptr && (pid == nullptr || std::strtol(pid, nullptr, 10) == getpid()))
    n.watchdog = std::strtoull(usec, nullptr, 10);
}

// One datagram; a service manager that is gone is no reason to stop.
void send(const char* message) {
  if (n.length == 0) return;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)sendto(fd, message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&n.address),
               n.length);
  close(fd);
}

}  // namespace

void notifyReady() {
  setUp();
  send("READY=1");
  n.fedAt = board::monotonicMicros();
}

void keepAlive() {
  // The listening loop's regular call, at least once a second wherever it
  // waits: what an output held for a slow reader goes out here too, and
  // what came in by signal is said, and what a script left is reaped.
  letHeldOutputOut();
  sayHangup();
  reapLeftovers();
  setUp();
  if (n.watchdog == 0) return;
  const std::uint64_t now = board::monotonicMicros();
  // The next call may come up to a second later (the pulse timer's longest
  // wait): feed early enough that no two feeds are more than half the
  // interval apart, with a margin of a tenth of a second where the interval
  // leaves room for it (half the room left, else).
  const std::uint64_t half = n.watchdog / 2;
  const std::uint64_t slack = half > kLongestCallGapMicros ? half - kLongestCallGapMicros : 0;
  const std::uint64_t feedAfter = slack - std::min<std::uint64_t>(slack / 2, 100000);
  if (now - n.fedAt < feedAfter) return;
  send("WATCHDOG=1");
  n.fedAt = now;
}

std::uint64_t watchdogMicros() {
  setUp();
  return n.watchdog;
}

std::uint64_t waitStepMillis() {
  const std::uint64_t quarter = watchdogMicros() / 4000;
  if (quarter == 0) return watchdogMicros() == 0 ? 1000 : 1;
  return quarter < 1000 ? quarter : 1000;
}

}  // namespace thermowatch
