#include "recording/recording_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "recording/ook_reader.h"
#include "recording/vcd_reader.h"

namespace recording {

bool RecordingFile::open(const std::string& path, const std::string& vcdSignal) {
  path_ = path;
  if (!input_.open(path, error_)) return false;
  struct stat st {};
  regular_ = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (looksLikeVcd(input_.head(4096)))
    reader_ = std::make_unique<VcdReader>(stream_, path, vcdSignal);
  else
    reader_ = std::make_unique<OokReader>(stream_, path);
  held_ = next(first_);
  if (!held_) return false;
  heldStartsPacket_ = startsPacket_;
  return true;
}

bool RecordingFile::next(PulsePair& pair) {
  if (held_) {
    held_ = false;
    pair = first_;
    startsPacket_ = heldStartsPacket_;
    return true;
  }
  if (!error_.empty() || !reader_) return false;
  if (reader_->next(pair)) {
    startsPacket_ = reader_->startsPacket();
    return true;
  }
  error_ = reader_->error();
  cut_ = reader_->cut();
  // The reader knows only that its stream failed, so the system's reason replaces its text.
  if (!error_.empty() && input_.readError() != 0)
    error_ = "cannot read '" + path_ + "': " + std::strerror(input_.readError());
  return false;
}

std::string RecordingFile::timescale() const {
  const auto* ook = dynamic_cast<const OokReader*>(reader_.get());
  return ook != nullptr ? ook->timescale() : std::string();
}

std::string RecordingFile::packetCut() const {
  const auto* ook = dynamic_cast<const OokReader*>(reader_.get());
  return ook != nullptr ? ook->packetCut() : std::string();
}

bool readPulseFile(const std::string& path, std::vector<PulsePair>& pulses, std::string& error,
                   const std::string& vcdSignal, std::vector<std::size_t>* packetStarts) {
  RecordingFile file;
  if (!file.open(path, vcdSignal)) {
    pulses.clear();
    if (packetStarts) packetStarts->clear();
    error = file.error();
    return false;
  }
  // After an error midway, the pulses read before it stay in `pulses`.
  error = readAll(file, pulses, packetStarts);
  return error.empty();
}

}  // namespace recording
