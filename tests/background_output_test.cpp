// A recording written on its own thread: a reader that stalls costs packets,
// never the time they held, which the file keeps marked lost.
#include "pulsecap/background_output.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording/ook_reader.h"
#include "recording/ook_writer.h"

namespace {

using recording::PulsePair;

TEST(BackgroundOutput, AStalledReaderCostsPacketsAndTheFileKeepsTheirTimeMarkedLost) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  constexpr int kPackets = 20000;  // far more than the pipe and the buffer hold
  std::string text;
  std::thread reader;
  {
    pulsecap::BackgroundOutput background(out, 4096);
    recording::OokWriter w(out);
    w.writeThrough(background);
    w.header();
    // Nothing reads the pipe yet: the writing thread blocks on it, and the
    // buffer fills behind it.
    for (int k = 0; k < kPackets; ++k) {
      w.pulse(300, 1000);
      w.endPacket();
    }
    EXPECT_FALSE(w.failed());
    EXPECT_GT(w.lostPackets(), 0u);
    EXPECT_LT(w.lostPackets(), static_cast<std::uint64_t>(kPackets));
    EXPECT_EQ(w.lostMicros(), w.lostPackets() * 1300);
    reader = std::thread([&] {
      char block[4096];
      for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
    });
    w.writeLost();
    background.finish();
    EXPECT_FALSE(w.failed());
    const std::uint64_t lost = w.lostPackets();
    std::fclose(out);
    reader.join();

    std::istringstream in(text);
    std::vector<PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseData(in, "stalled.ook", pulses, error)) << error;
    std::uint64_t total = 0, whole = 0, marked = 0;
    for (const PulsePair& p : pulses) {
      total += p.mark + p.space;
      if (p.lost == 0) {
        EXPECT_EQ(p, (PulsePair{300, 1000}));
        ++whole;
      } else {
        EXPECT_EQ(p.lost, recording::kLostInMark | recording::kLostInSpace);
        EXPECT_EQ(p.space, 1000u);  // the last LOW lost
        ++marked;
      }
    }
    EXPECT_EQ(total, static_cast<std::uint64_t>(kPackets) * 1300);  // every microsecond listened to
    EXPECT_EQ(whole + lost, static_cast<std::uint64_t>(kPackets));
    EXPECT_GE(marked, 1u);
    EXPECT_NE(text.find(";lost mark space\n;ook 1 pulses\n"), std::string::npos);
  }
  close(fds[0]);
}

TEST(BackgroundOutput, AWriteThatFailsIsToldWithTheSystemsReason) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  pulsecap::BackgroundOutput background(full, 1 << 20);
  recording::OokWriter w(full);
  w.writeThrough(background);
  w.header();
  w.pulse(300, 1000);
  w.endPacket();
  background.finish();
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.error(), ENOSPC);
  std::fclose(full);
}

// The listening loop asks failed() at its polls, while the writing thread
// runs: a write that fails is seen there without waiting for the end, and
// what is offered after it is taken, unwritten, not counted as lost.
TEST(BackgroundOutput, AWriteThatFailsIsSeenWhileTheWriterRuns) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  {
    pulsecap::BackgroundOutput background(full, 1 << 20);
    recording::OokWriter w(full);
    w.writeThrough(background);
    w.header();
    w.pulse(300, 1000);
    w.endPacket();
    // However slow this machine, the writing thread gets to it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!background.failed() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(background.failed());
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(background.error(), ENOSPC);
    for (int k = 0; k < 100; ++k) {
      w.pulse(300, 1000);
      w.endPacket();
    }
    EXPECT_EQ(w.lostPackets(), 0u);
    background.finish();
    EXPECT_EQ(w.error(), ENOSPC);
  }
  std::fclose(full);
}

}  // namespace
