#include "recording/recording_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "recording/ook_reader.h"
#include "recording/vcd_reader.h"

namespace recording {

bool readPulseFile(const std::string& path, std::vector<PulsePair>& pulses, std::string& error,
                   const std::string& vcdSignal, std::vector<std::size_t>* packetStarts) {
  if (packetStarts) packetStarts->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  errno = 0;
  const bool vcd = looksLikeVcd(in);
  if (!(vcd ? readVcdData(in, path, vcdSignal, pulses, error)
            : readPulseData(in, path, pulses, error, packetStarts))) {
    if (in.bad() && errno != 0) error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace recording
