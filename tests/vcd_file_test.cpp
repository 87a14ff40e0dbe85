// Reading Value Change Dumps: timescales, signals, and every refusal with
// its line.
#include "recording/vcd_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using recording::PulsePair;

std::string vcd(const std::string& timescale, const std::string& vars, const std::string& body) {
  return "$date today $end\n$timescale " + timescale + " $end\n$scope module m $end\n" + vars +
         "$upscope $end\n$enddefinitions $end\n" + body;
}

// Reads from memory under the name f.vcd, which is why expected errors start with it. An empty
// signal leaves the choice to the reader. Tests pass the same pulses vector to several calls and
// expect the latest result alone, so a successful read must replace what was there.
bool read(const std::string& text, std::vector<PulsePair>& pulses, std::string& error,
          const std::string& signal = "") {
  std::istringstream in(text);
  return recording::readVcdData(in, "f.vcd", signal, pulses, error);
}

TEST(VcdFile, ReadsTheSignalAsHighAndLowSpansInAnyTimescale) {
  struct Case {
    std::string timescale, body;
    std::vector<PulsePair> pulses;
  };
  const std::string one = "$var wire 1 ' AM $end\n";
  // Each pair is a HIGH span and the LOW span after it, in microseconds. In the first case HIGH
  // lasts 0 to 300 and LOW 300 to 3025, giving {300, 2725}; the bare #5000 closes the HIGH begun
  // at 4325, giving {675, 0}, where 0 means no LOW followed. In the third, the last rise has no
  // later time, so it adds no pair.
  const Case cases[] = {
      {"1 us", "#0 1'\n#300 0'\n#3025 1'\n#3325 0'\n#4325 1'\n#5000\n", {{300, 2725}, {300, 1000}, {675, 0}}},
      {"1ns", "#0 1'\n#300000 0'\n#1300400 1'\n#1400000\n", {{300, 1000}, {100, 0}}},  // 1000.4 rounds down
      {"10 us", "#0 1'\n#30 0'\n#130 1'\n", {{300, 1000}}},
      {"1 ms", "#0 0'\n#2 1'\n#3 0'\n#4\n", {{0, 2000}, {1000, 1000}}},  // starts LOW
      // Parts from 0 each, as rtl_433 writes its packets: back to back.
      {"1 us", "#0 1'\n#100 0'\n#300 1'\n#0 1'\n#50 0'\n#80 1'\n#90\n", {{100, 200}, {50, 30}, {10, 0}}},
      // Changes of other signals and vectors between ours are passed over;
      // $dumpvars holds the first value; a level held for no time is no span.
      {"1 us", "$dumpvars 1' b0101 # $end\n#0 0' 1'\n#300 0\" 0'\n#400 1' r1.5 %\n#500\n", {{300, 100}, {100, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timescale + " " + c.body);
    std::vector<PulsePair> pulses;
    std::string error;
    // The second 1-bit signal, FM, makes these cases rely on AM being chosen by name. ASSERT_TRUE
    // leaves the test at the first failed read, so later cases are then not tried.
    ASSERT_TRUE(read(vcd(c.timescale, one + "$var wire 1 \" FM $end\n", c.body), pulses, error)) << error;
    EXPECT_EQ(pulses, c.pulses);
  }
}

TEST(VcdFile, TakesTheNamedSignalElseTheOnlyOneElseAm) {
  const std::string vars = "$var wire 1 ! FRAME $end\n$var wire 1 ' AM $end\n$var wire 1 \" FM $end\n";
  // The three signals fall at different times, so the pulses reveal which was read: AM falls at
  // 100 and FM at 300. The closing #700 ends whatever level is still held, even though only FRAME
  // changes there.
  const std::string body = "#0 1! 1' 1\"\n#100 0'\n#300 0\"\n#600 1'\n#700 0!\n";
  std::vector<PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(read(vcd("1 us", vars, body), pulses, error)) << error;
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{100, 500}, {100, 0}}));  // AM
  // An explicit name wins over the AM default. FM is HIGH for 300 and then LOW until the last
  // time, 700, hence {300, 400}.
  ASSERT_TRUE(read(vcd("1 us", vars, body), pulses, error, "FM")) << error;
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{300, 400}}));
  // The 8-bit BUS is no candidate, so D0 counts as the only signal although neither is named AM.
  ASSERT_TRUE(read(vcd("1 us", "$var wire 1 # D0 $end\n$var wire 8 $ BUS $end\n", "#0 1#\n#50 0#\n#80\n"),
                   pulses, error))
      << error;
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{50, 30}}));
}

TEST(VcdFile, RefusesWhatItCannotReadNamingTheFileAndLine) {
  const std::string two = "$var wire 1 ! D0 $end\n$var wire 1 # D1 $end\n";
  struct Case {
    std::string text, signal, error;
  };
  // Errors about the file as a whole carry no line; the others name the line at fault. Times may
  // repeat, as the second #300 shows, but not go back to 299 or 5; only a return to 0, tested
  // above, starts a new part. The span limit is crossed by one second: 3601 s against 3600 s.
  const Case cases[] = {
      {vcd("1 us", two, "#0 1!\n"), "", "f.vcd: several 1-bit signals (D0, D1): name one with GPIO_REPLAY_SIGNAL"},
      {vcd("1 us", two, "#0 1!\n"), "AM", "f.vcd: no 1-bit signal named 'AM' (there are D0, D1)"},
      {vcd("1 us", "$var wire 8 ! BUS $end\n", ""), "", "f.vcd: no 1-bit signal in the file"},
      {vcd("3 us", two, ""), "D0", "f.vcd:2: a timescale of 1, 10 or 100 s, ms, us, ns, ps or fs, not '3 us'"},
      {vcd("1 us", two, "#0 1!\n#20 x!\n"), "D0", "f.vcd:9: signal 'D0' takes the value 'x', neither 0 nor 1"},
      {vcd("1 us", two, "#0 1!\n#abc\n"), "D0", "f.vcd:9: expected a time, \"#TICKS\", not '#abc'"},
      {vcd("1 us", two, "#0 1!\n#10 hello\n"), "D0", "f.vcd:9: expected a time or a value change, not 'hello'"},
      {vcd("1 s", two, "#0 1!\n#3601 0!\n"), "D0", "f.vcd:9: a span over one hour (3600000000 us)"},
      {vcd("1 us", two, "#0 1!\n"), "D0", "f.vcd: signal 'D0' has no pulse"},
      {vcd("1 us", two, "#0 1!\n#300 0!\n#3025 1!\n#5 0!\n"), "D0", "f.vcd:11: time 5 goes back from 3025"},
      {vcd("1 us", two, "#0 1!\n#300 0!\n#300\n#299 1!\n"), "D0", "f.vcd:11: time 299 goes back from 300"},
      {"$date today $end\n$var wire 1 ! D0 $end\n", "", "f.vcd: no $enddefinitions: not a whole VCD header"},
      {vcd("1 us", two, "#0 1!\n" + std::string(5000, ' ') + "\n"), "D0", "f.vcd:9: line longer than 4096 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<PulsePair> pulses;
    std::string error;
    EXPECT_FALSE(read(c.text, pulses, error, c.signal));
    // The whole message is compared, so any change to the reader's wording must be made here too.
    EXPECT_EQ(error, c.error);
  }
}

TEST(VcdFile, TakesCommentsAndAnUnknownStartAndRefusesTwoSignalsOfOneName) {
  const std::string head = "$timescale 1 us $end\n$var wire 1 ! L $end\n$enddefinitions $end\n";
  std::vector<PulsePair> pulses;
  std::string error;
  // A $comment in the body, over lines, holds no value change.
  ASSERT_TRUE(read(head + "#0 1!\n$comment 0! #5 a note\nover lines $end\n#300 0!\n#3025 1!\n", pulses, error))
      << error;
  // Had the comment's 0! or #5 been taken as data, the first HIGH would not last the full 300.
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{300, 2725}}));
  // x in $dumpvars: unknown until the first 0 or 1, no span before it.
  ASSERT_TRUE(read(head + "$dumpvars x! $end\n#100 1!\n#400 0!\n#1400 1!\n", pulses, error)) << error;
  // HIGH is measured from 100, where the level becomes known, to 400; the 100 us before it appear
  // in no pair.
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{300, 1000}}));
  // After a value, x is still no level the line can have.
  EXPECT_FALSE(read(head + "#0 1!\n#10 x!\n", pulses, error));
  EXPECT_EQ(error, "f.vcd:5: signal 'L' takes the value 'x', neither 0 nor 1");
  // Two 1-bit signals named alike: which one is the line is not known.
  const std::string twice = "$var wire 1 ! AM $end\n$var wire 1 \" AM $end\n$enddefinitions $end\n#0 1!\n";
  EXPECT_FALSE(read(twice, pulses, error));
  EXPECT_EQ(error, "f.vcd: 2 1-bit signals are named 'AM' (identifiers !, \"): the file does not say which one is the line");
  // One signal listed under two scopes is one signal.
  EXPECT_TRUE(read("$var wire 1 ! AM $end\n$var wire 1 ! AM $end\n$enddefinitions $end\n#0 1!\n#5 0!\n#9 1!\n",
                   pulses, error))
      << error;
}

TEST(VcdFile, AFileCutInTheMiddleOfALineIsReadUpToTheCutWhichIsSaid) {
  // The last line, #33, lacks its newline and may be the start of a longer number. Taken as time
  // 33 it would go back from 3025 and be refused.
  const std::string text = vcd("1 us", "$var wire 1 ! L $end\n", "#0 1!\n#300 0!\n#3025 1!\n#33");
  std::istringstream in(text);
  // The reader is built directly here because the notice of the cut is asked of it afterwards,
  // through cut().
  recording::VcdReader reader(in, "f.vcd", "");
  std::vector<PulsePair> pulses;
  // An empty string means success: a cut is no error, and the pulses completed before it are kept.
  EXPECT_EQ(recording::readAll(reader, pulses), "");
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{300, 2725}}));
  EXPECT_EQ(reader.cut(), "f.vcd:10: the file is cut in the middle of this line; read up to the line before");
}

TEST(VcdFile, AByteOrderMarkIsPassedOverAndAStrayWordBeforeASectionIsAnError) {
  // A 1 ns file read at its own timescale, a byte-order mark before it.
  std::vector<PulsePair> pulses;
  std::string error;
  // In nanoseconds, the fall at 300000 and the rise at 3025000 give 300 us HIGH and 2725 us LOW.
  // The $timescale line is left out so that each case can put its own text before it.
  const std::string body = "$var wire 1 ! L $end\n$enddefinitions $end\n#0 1!\n#300000 0!\n#3025000 1!\n";
  ASSERT_TRUE(read("\xEF\xBB\xBF$timescale 1 ns $end\n" + body, pulses, error)) << error;
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{300, 2725}}));
  EXPECT_TRUE(recording::looksLikeVcd("\xEF\xBB\xBF$timescale 1 ns $end\n"));
  // sigrok's line before the header is passed over.
  ASSERT_TRUE(read("META samplerate: 1000000\n$timescale 1 ns $end\n" + body, pulses, error)) << error;
  EXPECT_EQ(pulses, (std::vector<PulsePair>{{300, 2725}}));
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"x$timescale 1 ns $end\n" + body, "f.vcd:1: expected a section (\"$timescale\", \"$var\"...), not 'x$timescale'"},
      {"$date today $end\nstray\n$timescale 1 ns $end\n" + body,
       "f.vcd:2: expected a section (\"$timescale\", \"$var\"...), not 'stray'"},
      {"$timescale 1 ns $end\n\xEF\xBB\xBF" + body, "f.vcd:2: expected a section (\"$timescale\", \"$var\"...), not "
                                                  "'\xEF\xBB\xBF$var'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(read(c.text, pulses, error));
    EXPECT_EQ(error, c.error);
  }
}

// Leading blank space and a META line do not hide a VCD header, while a pulse-data comment, bare
// numbers and empty text are all told apart from one.
TEST(VcdFile, IsToldFromOokPulseDataByItsHeader) {
  for (const auto& c : std::vector<std::pair<std::string, bool>>{
           {"$date x $end\n", true}, {"\n  $timescale 1us $end\n", true},
           {"META samplerate: 1000000\n$date x $end\n$enddefinitions $end\n", true},
           {";pulse data\n300 2750\n", false}, {"300 2750\n", false}, {"", false}}) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(recording::looksLikeVcd(c.first), c.second);
  }
}

}  // namespace
