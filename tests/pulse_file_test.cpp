// Reading OOK pulse-data text: what is taken, and every refusal with its line.
#include "recording/ook_reader.h"
#include "recording/ook_writer.h"
#include "recording/packed_pulses.h"
#include "recording/pulse_reader.h"
#include "recording/recording_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

using recording::PulsePair;

// The counts in the ";ook N pulses" headers are not enforced: the second packet announces 1 pulse
// and holds 2 lines, and both are taken. Its lines also mix CRLF, a tab and blanks around the
// numbers, none of which may change the values.
TEST(PulseFile, ReadsPulseLinesAcrossPacketsAndSkipsHeaders) {
  std::istringstream in(
      ";pulse data\n;version 1\n;timescale 1us\n;created 2026-12-22 00:12:05Z\n"
      ";ook 2 pulses\n;freq1 0\n300 2748\n300 300\n;end\n"
      "\n;ook 1 pulses\n0 1380\r\n  12\t34  \n;end\n");
  std::vector<PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseData(in, "f.ook", pulses, error)) << error;
  const std::vector<PulsePair> expected{{300, 2748}, {300, 300}, {0, 1380}, {12, 34}};
  EXPECT_EQ(pulses, expected);
}

TEST(PulseFile, RefusesBadLinesNamingTheFileAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Most limits are tried one past the edge: 3600000001 us, and ';' plus 4096 characters, which
  // makes 4097. The 23-digit length fits no 64-bit integer and must still be refused as too long
  // rather than wrap round. The explicit size 11 keeps the NUL and what follows it in the string.
  // The run of 100000 NULs shows that the length limit is reported before the check for text.
  const Case cases[] = {
      {";pulse data\n300 2750\n300\n", "f.ook:3: expected two whole numbers of microseconds, \"MARK SPACE\""},
      {"300 -5\n", "f.ook:1: expected two whole numbers of microseconds, \"MARK SPACE\""},
      {"300 2750 12\n", "f.ook:1: expected two whole numbers of microseconds, \"MARK SPACE\""},
      {"3e2 100\n", "f.ook:1: expected two whole numbers of microseconds, \"MARK SPACE\""},
      {"1 2\nabc def\n", "f.ook:2: expected two whole numbers of microseconds, \"MARK SPACE\""},
      {"300 3600000001\n", "f.ook:1: length over one hour (3600000000 us)"},
      {"300 99999999999999999999999\n", "f.ook:1: length over one hour (3600000000 us)"},
      {std::string("300 2\0 750\n", 11), "f.ook:1: not a text line"},
      {";pulse data\n;end\n", "f.ook: no pulse lines"},
      {"300 2750\n;" + std::string(4096, 'x') + "\n", "f.ook:2: line longer than 4096 characters"},
      {std::string(100000, '\0'), "f.ook:1: line longer than 4096 characters"},
      {"", "f.ook: no pulse lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<PulsePair> pulses;
    std::string error;
    EXPECT_FALSE(recording::readPulseData(in, "f.ook", pulses, error));
    EXPECT_EQ(error, c.error);
  }
}

// Every pulse line of `text` as an OokReader gives it, and where it says the
// file was cut.
std::vector<PulsePair> readToTheEnd(const std::string& text, std::string& cut, std::string& error) {
  std::istringstream in(text);
  recording::OokReader reader(in, "f.ook");
  std::vector<PulsePair> pulses;
  // An empty error means the reading succeeded. The pulses taken before a refusal or a cut stay in
  // the vector.
  error = recording::readAll(reader, pulses);
  // Asked only after readAll, since a cut shows up only once the reader has come to the end of the
  // text.
  cut = reader.cut();
  return pulses;
}

TEST(PulseFile, AFileCutInTheMiddleOfALineIsReadUpToTheCutWhichIsSaid) {
  const std::string said = "the file is cut in the middle of this line; read up to the line before";
  struct Case {
    std::string text;
    std::vector<PulsePair> pulses;
    std::string cut;
  };
  // A last line without its newline is dropped even when it parses: "300 27" may be the start of
  // "300 2750", and taking it would replay a wrong length. An unfinished header such as ";en"
  // counts as a cut too, though no pulse is lost with it.
  const Case cases[] = {
      {";ook 2 pulses\n300 2750\n300 27", {{300, 2750}}, "f.ook:3: " + said},
      {";ook 2 pulses\n300 2750\n300 ", {{300, 2750}}, "f.ook:3: " + said},
      {";ook 2 pulses\n300 2750\n3", {{300, 2750}}, "f.ook:3: " + said},
      {";ook 1 pulses\n300 2750\n;en", {{300, 2750}}, "f.ook:3: " + said},
      // Whole: every line ended, blanks after the last are no cut.
      {";ook 1 pulses\n300 2750\n;end\n", {{300, 2750}}, ""},
      {";ook 1 pulses\n300 2750\n  ", {{300, 2750}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string cut, error;
    EXPECT_EQ(readToTheEnd(c.text, cut, error), c.pulses);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cut, c.cut);
  }
  // Cut before any whole pulse line: nothing to replay, as in any file
  // without pulse lines.
  std::string cut, error;
  // The unfinished line does not count as a pulse line, so here the cut ends in an error instead
  // of a shortened reading.
  EXPECT_TRUE(readToTheEnd(";pulse data\n300 27", cut, error).empty());
  EXPECT_EQ(error, "f.ook: no pulse lines");
}

TEST(PulseFile, AByteOrderMarkBeforeTheFirstLineIsPassedOver) {
  // The second literal is split after \xBF because a hex escape takes in every hex digit that
  // follows, and would swallow the "300". A ';' is no hex digit, so the first needs no split.
  for (const std::string text : {"\xEF\xBB\xBF;pulse data\n300 2750\n", "\xEF\xBB\xBF" "300 2750\n"}) {
    SCOPED_TRACE(text);
    std::string cut, error;
    EXPECT_EQ(readToTheEnd(text, cut, error), (std::vector<PulsePair>{{300, 2750}}));
    EXPECT_EQ(error, "");
  }
  // Anywhere else it is no number.
  std::string cut, error;
  readToTheEnd("300 2750\n\xEF\xBB\xBF" "300 2750\n", cut, error);
  EXPECT_EQ(error, "f.ook:2: expected two whole numbers of microseconds, \"MARK SPACE\"");
}

TEST(PulseFile, TakesTheLongestLengthAndTheLongestLineAllowed) {
  // 4096 characters: blanks and leading zeros make a pulse line that long.
  std::istringstream in("3600000000 3600000000\n" + std::string(4096 - 4, ' ') + "12 7\n");
  std::vector<PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseData(in, "f.ook", pulses, error)) << error;
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{3600000000u, 3600000000u}, {12, 7}}));
}

TEST(PulseFile, LostMarksAndCommentsSurviveTheWriterAndTheReader) {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream allocates and grows the buffer itself. Both text and size are settled only by a
  // flush or by fclose, and the buffer is then the caller's to free.
  std::FILE* out = open_memstream(&text, &size);
  recording::OokWriter w(out);
  // A raw newline in a comment would start a new line that the reader takes for pulses, so it has
  // to come out as \x0a, and the backslash doubled.
  w.header({"from a\nname\\"});
  w.pulse(300, 2750);
  w.pulse(300, 1000, recording::kLostInSpace);
  w.pulse(0, 400, recording::kLostInMark | recording::kLostInSpace);
  w.endPacket();
  std::fclose(out);
  // Copied with its size before the buffer is freed; all checks below use the copy.
  const std::string file(text, size);
  std::free(text);
  EXPECT_NE(file.find(";from a\\x0aname\\\\\n"), std::string::npos) << file;
  // Each lost line opens a packet after its mark, where headers go.
  EXPECT_NE(file.find(";end\n;lost space\n;ook 1 pulses\n300 1000\n;end\n;lost mark space\n;ook 1 pulses\n0 400\n"),
            std::string::npos)
      << file;
  std::istringstream in(file);
  std::vector<PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseData(in, "f.ook", pulses, error)) << error;
  const std::vector<PulsePair> expected{
      {300, 2750}, {300, 1000, recording::kLostInSpace}, {0, 400, recording::kLostInMark | recording::kLostInSpace}};
  EXPECT_EQ(pulses, expected);
}

TEST(PulseFile, AFileReadsAsTheSameTextFromAnyStreamDoes) {
  // A file is read straight from its blocks (64 KiB each): lines of every
  // length across their ends read as from any other stream, refusals too.
  std::string many = ";pulse data\n;ook 1 pulses\n";
  // A fixed seed gives the same text on each run with the same C library, so a failure can be
  // repeated.
  std::srand(3);
  // 300000 characters run over four block ends of 65536, with lines of varying length falling
  // across them.
  for (int k = 0; many.size() < 300000; ++k) {
    many += std::string(static_cast<std::size_t>(std::rand() % 40), ' ') + std::to_string(std::rand() % 5000) + " " +
            std::to_string(k) + (k % 7 == 0 ? "\r\n" : "\n");
    // At most 3999 semicolons, which keeps these long headers under the 4096 limit.
    if (k % 500 == 0) many += ";end\n;ook 9 pulses\n" + std::string(static_cast<std::size_t>(std::rand() % 4000), ';') + "\n";
  }
  // No verdict is written down here: the two ways of reading only have to agree. The 70000 blanks
  // and the 200000 NULs are longer than a whole block. The last text puts a newline as the first
  // byte of the second block, which may break a line in two.
  const std::string texts[] = {
      many,
      many + "12 34",  // no end of line after the last
      many + "300 2\n" + std::string(5000, '7') + "\n1 2\n",
      many + std::string(70000, ' ') + "\n",
      many + std::string("300 2\0 750\n", 11),
      std::string(200000, '\0'),
      many.substr(0, 65536) + "\n" + many.substr(65536),
  };
  const std::string path = ::testing::TempDir() + "blocks.ook";
  for (std::size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    SCOPED_TRACE(i);
    {
      std::FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fwrite(texts[i].data(), 1, texts[i].size(), f);
      std::fclose(f);
    }
    std::istringstream in(texts[i]);
    std::vector<PulsePair> fromStream, fromFile;
    std::string streamError, fileError;
    // The stream is given the path as its name, so that both error texts can match to the letter.
    const bool streamRead = recording::readPulseData(in, path, fromStream, streamError);
    EXPECT_EQ(recording::readPulseFile(path, fromFile, fileError), streamRead);
    EXPECT_EQ(fileError, streamError);
    if (streamRead) {
      EXPECT_EQ(fromFile, fromStream);
      // Guards against an empty agreement, where both ways stop early and return the same few
      // pulses.
      EXPECT_GT(fromFile.size(), 8000u);
    }
  }
  std::remove(path.c_str());
}

TEST(PulseFile, ReportsAFileItCannotOpenWithTheSystemsReason) {
  std::vector<PulsePair> pulses;
  std::string error;
  EXPECT_FALSE(recording::readPulseFile("/nonexistent/x.ook", pulses, error));
  EXPECT_EQ(error, "cannot open '/nonexistent/x.ook': No such file or directory");
}

// A recording kept in memory reads back as it was added: every length
// from 0 to the longest a line may hold, the lost marks, the packet starts;
// a receiver's pulse in four bytes.
TEST(PackedPulses, ReadsBackWhatWasAddedLengthsMarksAndPacketStarts) {
  struct Case {
    recording::PulsePair pair;
    bool startsPacket;
  };
  const Case cases[] = {
      {{0, 0, 0}, true},
      {{300, 1000, 0}, false},
      {{127, 128, recording::kLostInMark}, false},
      {{16383, 16384, recording::kLostInSpace}, true},
      {{recording::kMaxPulseMicros, recording::kMaxPulseMicros, recording::kLostInMark | recording::kLostInSpace},
       false},
      {{1, recording::kMaxPulseMicros, 0}, true},
  };
  recording::PackedPulses packed;
  for (const Case& c : cases) packed.add(c.pair, c.startsPacket);
  recording::PulsePair got{};
  for (const Case& c : cases) {
    ASSERT_TRUE(packed.next(got));
    EXPECT_EQ(got, c.pair);
    EXPECT_EQ(packed.startsPacket(), c.startsPacket) << c.pair.mark;
  }
  EXPECT_FALSE(packed.next(got));
  EXPECT_TRUE(packed.error().empty());

  recording::PackedPulses noise;
  noise.add({500, 180, 0}, false);
  EXPECT_EQ(noise.bytes(), 4u);
  noise.clear();
  EXPECT_EQ(noise.bytes(), 0u);
  EXPECT_FALSE(noise.next(got));
}

}  // namespace
