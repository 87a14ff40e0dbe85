// A long packet written as it is made, its line count told beforehand by
// making the recording again, is the file the writer makes holding it whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pulsegen/line_counts.h"
#include "recording/ook_writer.h"

namespace {

// What a writer wrote into a temporary file.
std::string written(const std::function<void(recording::OokWriter&)>& write) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  {
    recording::OokWriter w(f);
    write(w);
    EXPECT_FALSE(w.failed());
  }
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Packets of these many lines, each line's lengths its own; the 9th line of
// a packet of 10 or more holds a LOW of over an hour, which ends its packet
// and makes one of its own.
void makePackets(recording::OokWriter& w, const std::vector<unsigned>& sizes) {
  std::uint64_t n = 1;
  for (const unsigned size : sizes) {
    for (unsigned i = 0; i < size && !w.failed(); ++i, ++n)
      w.pulse(100 + n, i == 8 ? recording::kMaxPulseMicros * 2 + n : 200 + n);
    w.endPacket();
  }
}

TEST(LongPackets, WrittenAsTheyAreMadeTheFileIsTheSame) {
  const std::vector<unsigned> sizes = {3, 12, 1, 25, 4, 0, 7, 40, 5, 6, 30, 2, 9, 4};
  const auto make = [&](recording::OokWriter& w) { makePackets(w, sizes); };
  const std::string whole = written([&](recording::OokWriter& w) {
    w.header();
    make(w);
  });
  ASSERT_NE(whole.find(";ook 40 pulses"), std::string::npos);
  for (const std::size_t window : {1u, 2u, 100u}) {
    SCOPED_TRACE("window " + std::to_string(window));
    int made = 0;
    pulsegen::LineCounts counts(
        [&](recording::OokWriter& w) {
          ++made;
          make(w);
        },
        4, window);
    const std::string streamed = written([&](recording::OokWriter& w) {
      w.header();
      w.streamLongPackets(counts, 4);
      make(w);
    });
    EXPECT_EQ(streamed, whole);
    // A window of one long packet is counted again for each of them.
    if (window == 1) {
      EXPECT_GE(made, 8);
    } else if (window == 100) {
      EXPECT_EQ(made, 1);
    }
  }
}

// A count that the packet does not keep to would make a file no reader
// takes: the writer fails instead, the packet left without its end.
TEST(LongPackets, ACountThePacketDoesNotKeepToIsAFailedWrite) {
  struct Wrong : recording::PacketLines {
    bool linesOf(std::uint64_t, std::uint64_t& lines) override {
      lines = 99;
      return true;
    }
  } wrong;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  recording::OokWriter w(f);
  w.streamLongPackets(wrong, 4);
  makePackets(w, {6});
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.error(), EIO);
  std::fclose(f);
}

}  // namespace
