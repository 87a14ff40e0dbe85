// The other devices thermowatch hears while it listens for the probe: every
// protocol of the list but the probe (its own decoder, its own output) and
// the remote (codecatch's, which catches one code and ends; its frames are
// a garage remote's, not a home device's readings). Their frames go to MQTT
// alone.
//
// They are decoded from the LOW pulses the probe's listening times, each
// protocol with its own decoder, which restarts after each frame. None of
// them has a checksum, so one frame is not enough: a frame counts once two
// identical frames were heard back to back, and once only in a burst of
// repeats (a Nexus sensor sends 12, a remote as long as its key is held).
// Back to back: between the two, at most kBetweenRepeats LOW pulses (the
// pause a transmitter leaves between repeats) and no timeout. A repeat that
// breaks off (a pulse that fits no window) does not end the burst: the rest
// of it may follow. A pulse timer timeout, a LOW longer than
// kBurstGapMicros, or more pulses than that between frames, does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"

namespace thermowatch {

// LOW pulses that may lie between two repeats that count as back to back.
constexpr unsigned kBetweenRepeats = 2;
// A LOW longer than this ends a burst (a double press under a second apart
// on a quiet line is two presses).
using protocols::kBurstGapMicros;

// True for the protocols heard beside the probe: all but "probe" and "remote".
bool heardBesideTheProbe(const protocols::Protocol& protocol);
// Those of the list, in its order.
std::vector<const protocols::Protocol*> deviceProtocols();
// Whether `protocol` is one of those.
bool isDeviceProtocol(const protocols::Protocol* protocol);

// A protocol that reads a measure ("temperature" or "humidity" among its
// fields) is a sensor: its frames are readings, kept as a state. Any other
// (a remote, a wall switch, a contact) sends events.
bool isSensor(const protocols::Protocol& protocol);

// The field that names the transmitter: the layout's identifying field,
// else its "code"; -1 for none (its frames are not published).
int keyField(const protocols::FrameLayout& layout);

// False for a frame no device of the family sends, said in `why`: the
// protocol's validity rules (protocols::refusal), such as the Nexus
// family's humidity above 100 %, a temperature outside -50..+70 C, or its
// constant 1111 broken.
bool plausible(const protocols::DecodedFrame& frame, std::string& why);

class DeviceFrames {
 public:
  using Sink = std::function<void(const protocols::DecodedFrame&)>;
  // Decodes `protocols` (deviceProtocols() by default); each frame that
  // counts goes to `sink`.
  explicit DeviceFrames(Sink sink, std::vector<const protocols::Protocol*> protocols = deviceProtocols());

  // A new listening attempt: what the line did before is not heard, so no
  // burst goes on across it. After listenedThrough(), nothing is restarted:
  // the line was heard up to now, and a burst goes on.
  void restart();
  // The line was heard up to now (the probe's pause listened through): the
  // next restart() keeps the decoders and bursts under way.
  void listenedThrough() { continued_ = true; }
  // One LOW pulse as the pulse timer returned it (0: a timeout).
  void feedLow(unsigned micros);
  // A LOW under way was cut in two where one listening handed the line to
  // the next (the pause's end): the frame under way is lost, as a repeat
  // that breaks off is, but the burst goes on.
  void lostPulse();

 private:
  struct Track {
    explicit Track(const protocols::Protocol& p) : protocol(&p), decoder(p.format) {}
    const protocols::Protocol* protocol;
    pulse::FrameDecoder decoder;
    unsigned skipped = 0;     // LOWs skipped since the last frame or broken repeat
    unsigned allowance = 0;   // skipped LOWs that keep the burst going
    bool havePrevious = false;  // a frame just before, back to back
    std::uint64_t previous = 0;
    // The frame of the burst that counted last: another after it counts,
    // and it again after that. Only the last is kept, so that a burst
    // that goes on for ever holds no more.
    bool counted = false;
    std::uint64_t lastCounted = 0;
  };
  void endBurst(Track& t);

  Sink sink_;
  std::vector<Track> tracks_;
  bool continued_ = false;
};

}  // namespace thermowatch
