// Fuzzes the Value Change Dump reader two ways: any text must give pulses or
// an error naming the file, never a crash; and pulses written out as a VCD,
// in one of two timescales and cut into parts as rtl_433 writes them, must
// read back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "recording/vcd_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<recording::PulsePair> got;
  std::string error;
  if (data[0] & 1) {
    // Any text.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!recording::readVcdData(in, "f", "", got, error)) check(error.rfind("f:", 0) == 0);
    return 0;
  }
  // Pulses from two bytes each, 1..65536 us, HIGH then LOW.
  std::vector<recording::PulsePair> sent;
  for (std::size_t i = 1; i + 3 < size; i += 4)
    sent.push_back({1u + (data[i] | (data[i + 1] << 8)), 1u + (data[i + 2] | (data[i + 3] << 8))});
  if (sent.empty()) return 0;
  const bool nanos = data[0] & 2;
  const std::uint64_t scale = nanos ? 1000 : 1;
  std::ostringstream vcd;
  vcd << "$timescale " << (nanos ? "1 ns" : "1 us") << " $end\n$var wire 1 ! D0 $end\n"
      << "$var wire 1 \" D1 $end\n$enddefinitions $end\n";
  // A new part from time 0 every few pulses when asked, as rtl_433 writes
  // its packets, each ending with the time its last span ends.
  const std::size_t part = (data[0] >> 2) & 7;
  std::uint64_t t = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (part != 0 && i % part == 0 && i > 0) {
      vcd << "#" << t * scale << "\n";  // a part ends at the end of its last span
      t = 0;
    }
    vcd << "#" << t * scale << " 1! 0\"\n";
    t += sent[i].mark;
    vcd << "#" << t * scale << " 0!\n";
    t += sent[i].space;
  }
  vcd << "#" << t * scale << " 1!\n";
  std::istringstream in(vcd.str());
  check(recording::readVcdData(in, "f", "D0", got, error));
  check(got == sent);
  return 0;
}
