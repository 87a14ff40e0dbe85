#include "pulsesend/recording_item.h"

#include "recording/recording_file.h"

namespace pulsesend {

bool readRecordingItem(const std::string& path, const std::string& vcdSignal,
                       std::vector<recording::PulsePair>& pulses, std::string& error,
                       std::size_t linesBefore) {
  recording::RecordingFile file;
  if (!file.open(path, vcdSignal)) {
    error = file.error();
    return false;
  }
  // Its lines are read in microseconds: another unit would be sent a
  // thousand times off.
  const std::string unit = file.timescale();
  if (!unit.empty() && unit != "1us") {
    error = path + ": a timescale of '" + unit + "': only 1us recordings are sent";
    return false;
  }
  recording::PulsePair pair{};
  while (file.next(pair)) {
    if (linesBefore + pulses.size() >= kMaxRecordingLines) {
      error = path + ": more than " + std::to_string(kMaxRecordingLines) +
              " lines of recordings in one send: longer ones are not sent (send it in pieces)";
      return false;
    }
    pulses.push_back(pair);
  }
  if (!file.error().empty()) {
    error = file.error();
    return false;
  }
  if (!file.cut().empty()) {
    // "NAME:LINE: the file is cut in the middle of this line", as every
    // reader says it, and why nothing is sent.
    std::string cut = file.cut();
    const std::size_t rest = cut.find("; read up to");
    if (rest != std::string::npos) cut.erase(rest);
    error = cut + ": a recording cut short is not sent (it could end mid-frame)";
    return false;
  }
  if (!file.packetCut().empty()) {
    // Cut at the end of a line: its last packet says so.
    error = file.packetCut() + ": a recording cut short is not sent (it could end mid-frame)";
    return false;
  }
  return true;
}

}  // namespace pulsesend
