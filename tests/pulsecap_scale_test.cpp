// The analysis's PULSE_SCALE suggestions over a grid of transmitters whose
// clocks run off, alone and side by side with the other protocol: every
// suggestion, applied to the receivers' own pulse timer and decoder,
// decodes nothing but the values sent, from wherever a receiver could start
// listening; and every protocol whose frames miss its windows gets one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"
#include "pulse/pulse_scale.h"
#include "recording/recording_file.h"
#include "support/polled_replay.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

class ScaleGrid : public ReplayTest {};

// The pulses a receiver's pulse timer measures on a replay of `file`.
std::vector<unsigned> receivedPulses(const std::string& file) {
  std::vector<recording::PulsePair> pairs;
  std::string error;
  EXPECT_TRUE(recording::readPulseFile(file, pairs, error)) << error;
  return pulsesOfPolledReplay(pairs);
}

// Every value the decoder gives from any start: an attempt from each pulse.
std::multiset<std::string> decodedFromAnyStart(const protocols::Protocol& p, double scale,
                                               const std::vector<unsigned>& pulses, std::size_t& fromFirst) {
  const pulse::SignalFormat f = pulse::scaledFormat(p.format, scale);
  std::multiset<std::string> values;
  fromFirst = 0;
  for (std::size_t start = 0; start < pulses.size(); ++start) {
    if (!f.sync.contains(pulses[start])) continue;
    const pulse::FrameOutcome o = pulse::decodeLowPulses(f, pulses.data() + start, pulses.size() - start);
    if (o.state == pulse::FrameState::Complete) values.insert(protocols::valuesText(protocols::decodeFrame(p, o.bits)));
  }
  // From the first pulse, one attempt at a time, as a receiver makes them.
  std::size_t at = 0;
  while (at < pulses.size()) {
    const pulse::FrameOutcome o = pulse::decodeLowPulses(f, pulses.data() + at, pulses.size() - at);
    if (o.consumed == 0) break;
    if (o.state == pulse::FrameState::Complete) ++fromFirst;
    at += o.consumed;
  }
  return values;
}

// The PULSE_SCALE pulsecap suggests for `protocol`, "" when none; and the
// factors of a two-way answer ("But the same pulses ... PULSE_SCALE=").
std::map<std::string, std::vector<std::string>> suggestions(const std::string& analysis) {
  std::map<std::string, std::vector<std::string>> out;
  std::string section;
  std::size_t at = 0;
  while (at < analysis.size()) {
    const std::size_t end = analysis.find('\n', at);
    const std::string line = analysis.substr(at, end - at);
    at = end == std::string::npos ? analysis.size() : end + 1;
    for (const protocols::Protocol& p : protocols::protocols())
      if (line.rfind(std::string(p.name) + " (lock", 0) == 0) section = p.name;
    const std::size_t s = line.find("    PULSE_SCALE=");
    if (s == 0) out[section].push_back(line.substr(16));
    const std::size_t rival = line.find("frames at PULSE_SCALE=");
    if (rival != std::string::npos) ADD_FAILURE() << "a two-way answer in a grid file:\n" << analysis;
  }
  return out;
}

struct Sent {
  const protocols::Protocol* protocol;
  double clock;
  std::string item, value;
};

TEST_F(ScaleGrid, EverySuggestionDecodesOnlyWhatWasSentAndEveryMissGetsOne) {
  const protocols::Protocol& probe = *protocols::findProtocol("probe");
  const protocols::Protocol& remote = *protocols::findProtocol("remote");
  const unsigned kRepeat = 4;
  std::vector<std::vector<Sent>> files;
  int seed = 1;
  for (int h = 55; h <= 180; h += 5) {
    const double c = h / 100.0;
    files.push_back({{&probe, c, "probe:47,1,3", "temperature 47 C, positive 1, probe code 3"}});
    files.push_back({{&remote, c, "remote:11184810", "code 11184810"}});
    // Side by side with the other protocol at its nominal speed.
    files.push_back({{&remote, c, "remote:3", "code 3"}, {&probe, 1.0, "probe:21,1,5", "temperature 21 C, positive 1, probe code 5"}});
    files.push_back({{&probe, c, "probe:99,0,12", "temperature 99 C, positive 0, probe code 12"}, {&remote, 1.0, "remote:4242424", "code 4242424"}});
  }
  int suggested = 0;
  for (const std::vector<Sent>& sent : files) {
    std::string trace, text;
    for (const Sent& s : sent) {
      char scale[16];
      std::snprintf(scale, sizeof scale, "%.2f", s.clock);
      trace += std::string(s.protocol->name) + " at " + scale + " ";
      const RunResult r = run({kPulsegen, "--repeat", std::to_string(kRepeat), "--noise", "5", "--jitter", "6",
                               "--seed", std::to_string(seed++), "--clock-scale", scale, s.item});
      ASSERT_EQ(r.status, 0) << r.err;
      // One file: the second recording's lines after the first's.
      text += text.empty() ? r.out : r.out.substr(r.out.find(";ook"));
    }
    SCOPED_TRACE(trace);
    const std::string file = dir + "/grid.ook";
    writeFile(file, text);
    const RunResult a = run({kPulsecap, "--analyze", file});
    ASSERT_EQ(a.status, 0) << a.err;
    const auto hints = suggestions(a.out);
    const std::vector<unsigned> pulses = receivedPulses(file);
    for (const protocols::Protocol& p : protocols::protocols()) {
      std::multiset<std::string> truth;
      std::size_t sentFrames = 0;
      for (const Sent& s : sent)
        if (s.protocol == &p) {
          truth.insert(s.value);
          sentFrames += kRepeat;
        }
      std::size_t atOne = 0;
      decodedFromAnyStart(p, 1.0, pulses, atOne);
      const auto h = hints.find(p.name);
      if (h == hints.end()) {
        // No suggestion: only right when the frames decode as they are.
        EXPECT_GE(atOne, sentFrames) << p.name << " frames miss the windows and no scale is suggested:\n" << a.out;
        continue;
      }
      ASSERT_EQ(h->second.size(), 1u) << a.out;
      ++suggested;
      std::size_t fromFirst = 0;
      const std::multiset<std::string> values =
          decodedFromAnyStart(p, std::stod(h->second[0]), pulses, fromFirst);
      for (const std::string& v : values)
        EXPECT_TRUE(truth.count(v)) << p.name << " at PULSE_SCALE=" << h->second[0] << " decodes '" << v
                                    << "', which was never sent:\n" << a.out;
      EXPECT_GE(fromFirst + 1, sentFrames) << p.name << " at PULSE_SCALE=" << h->second[0] << ":\n" << a.out;
      EXPECT_GT(fromFirst, atOne) << a.out;
    }
  }
  // The grid holds clocks far enough off that most files need a scale.
  EXPECT_GT(suggested, 60);
}

// What `pulsecap --decode` hears on a replay of `file` at `scale` ("": the
// default): each line's reading ("probe: 52 C, positive 1, code 4"), in
// order.
std::vector<std::string> heard(const std::string& file, const std::string& scale) {
  RunOptions o;
  o.env = {{"GPIO_REPLAY", file}, {"GPIO_REPLAY_CLOCK", "virtual"}};
  if (!scale.empty()) o.env.push_back({"PULSE_SCALE", scale});
  const RunResult d = run({kPulsecap, "0", "--decode"}, o);
  EXPECT_EQ(d.status, 0) << d.err;
  std::vector<std::string> out;
  for (const std::string& line : lines(d.out)) {
    // After the date and the time: "YYYY-MM-DD HH:MM:SS.mmm ".
    const std::size_t at = line.find(' ', line.find(' ') + 1);
    out.push_back(at == std::string::npos ? line : line.substr(at + 1));
  }
  return out;
}

// Every PULSE_SCALE the analysis names, by the section it is in: a
// suggestion ("    PULSE_SCALE=1.11") or a rival's ("... frames at
// PULSE_SCALE=1.04, ...", listed under the rival's name).
std::map<std::string, std::set<std::string>> namedScales(const std::string& analysis) {
  std::map<std::string, std::set<std::string>> out;
  std::string section;
  for (const std::string& line : lines(analysis)) {
    for (const protocols::Protocol& p : protocols::protocols())
      if (line.rfind(std::string(p.name) + " (", 0) == 0) section = p.name;
    if (line.rfind("    PULSE_SCALE=", 0) == 0) out[section].insert(line.substr(16));
    const std::size_t rival = line.find(" frames at PULSE_SCALE=");
    if (rival != std::string::npos) {
      const std::size_t from = line.rfind(' ', rival - 1) + 1;
      const std::size_t at = rival + 23;
      out[line.substr(from, rival - from)].insert(line.substr(at, line.find(',', at) - at));
    }
  }
  return out;
}

// Frames repeated back to back (or 10 ms apart) by transmitters a few
// percent off, alone or followed by another transmitter's frames: every
// PULSE_SCALE the analysis names decodes, in pulsecap --decode, only the
// readings sent; a protocol whose frames the default windows miss is given
// a scale that hears all of them; and frames that decode rightly as they
// are draw no warning that they are cut from a longer train.
TEST_F(ScaleGrid, AdviceOnBackToBackFramesDecodesOnlyWhatWasSent) {
  struct Item {
    const char* protocol;
    const char* item;
    const char* reading;  // as --decode prints it
  };
  const Item probeA{"probe", "probe:52,1,4", "probe: 52 C, positive 1, code 4"};
  const Item remoteA{"remote", "remote:44814042", "remote: code 44814042"};
  const Item probeB{"probe", "probe:41,0,12", "probe: 41 C, positive 0, code 12"};
  const Item remoteB{"remote", "remote:37016657", "remote: code 37016657"};
  const std::vector<std::vector<Item>> sets = {
      {probeA}, {probeA, remoteA}, {remoteA}, {probeB, remoteB}, {remoteB}};
  const unsigned kRepeat = 4;
  for (const char* clock : {"0.92", "0.96", "1.00", "1.041", "1.06", "1.08", "1.111", "1.15", "1.30"}) {
    for (const char* gap : {"0", "10000"}) {
      for (const std::vector<Item>& items : sets) {
        std::vector<std::string> args{"--clock-scale", clock, "--gap", gap, "--repeat", std::to_string(kRepeat)};
        std::string trace = std::string("clock ") + clock + ", gap " + gap + ":";
        std::set<std::string> sent;
        std::map<std::string, std::string> readingOf;
        for (const Item& i : items) {
          args.push_back(i.item);
          trace += std::string(" ") + i.item;
          sent.insert(i.reading);
          readingOf[i.protocol] = i.reading;
        }
        SCOPED_TRACE(trace);
        const std::string file = generate("b2b.ook", args);
        const RunResult a = run({kPulsecap, "--analyze", file});
        ASSERT_EQ(a.status, 0) << a.err;
        const auto scales = namedScales(a.out);
        for (const auto& named : scales)
          for (const std::string& scale : named.second) {
            for (const std::string& r : heard(file, scale))
              EXPECT_TRUE(sent.count(r)) << named.first << " at PULSE_SCALE=" << scale << " hears '" << r
                                         << "', which was never sent:\n" << a.out;
          }
        // Each protocol sent: heard whole as it is, with no warning; or
        // given a scale that hears every frame of it.
        const std::vector<std::string> atOne = heard(file, "");
        for (const auto& sentBy : readingOf) {
          const std::string& name = sentBy.first;
          const auto count = [&](const std::vector<std::string>& h) {
            return static_cast<unsigned>(std::count(h.begin(), h.end(), sentBy.second));
          };
          std::string section = a.out.substr(a.out.find("\n" + name + " (") + 1);
          section = section.substr(0, section.find("\n\n"));
          if (count(atOne) == kRepeat) {
            EXPECT_EQ(section.find("Beware"), std::string::npos) << section;
            continue;
          }
          const auto s = scales.find(name);
          ASSERT_NE(s, scales.end()) << name << " frames miss the windows and no scale is named:\n" << a.out;
          unsigned best = 0;
          for (const std::string& scale : s->second) best = std::max(best, count(heard(file, scale)));
          EXPECT_EQ(best, kRepeat) << a.out;
        }
      }
    }
  }
}

TEST_F(ScaleGrid, FramesCutFromALongerTrainAreToldAndNotBelieved) {
  // Probe frames that run on: after the 24 data pulses of a frame, six more
  // that fit its data windows. A probe never sends that; what decodes there
  // is cut from another transmitter's train, and the analysis says so.
  // Frames followed by another transmitter's after a gap are no cut.
  std::string train = "raw:2725";
  for (int k = 0; k < 12; ++k) train += ",1000,2500";
  for (int k = 0; k < 3; ++k) train += ",2500,1000";
  struct Case {
    const char* name;
    std::vector<std::string> items;
    const char* protocol;
    std::string beware;  // "": none in the protocol's section
  };
  const Case cases[] = {
      {"a train that runs on", {"--gap", "200000", "--repeat", "3", "--noise", "5", train}, "probe",
       "  Beware: 3 frames decode here only cut from a longer train of pulses that the windows take\n"
       "  (the next pulse fits a data window), which is not how a probe sends its frames: likely\n"
       "  another transmitter's frames read at the wrong scale. A receiver would hand them on as\n"
       "  readings (temperature 0 C, positive 0, probe code 0, for one).\n"},
      {"a probe, then a remote", {"--gap", "20000", "--noise", "5", "--repeat", "3", "probe:21,1,5", "remote:5"},
       "probe", ""},
      {"a remote, then a probe", {"--gap", "20000", "--noise", "5", "--repeat", "3", "remote:5", "probe:21,1,5"},
       "remote", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult a = run({kPulsecap, "--analyze", generate("cut.ook", c.items)});
    ASSERT_EQ(a.status, 0) << a.err;
    std::string section = a.out.substr(a.out.find("\n" + std::string(c.protocol) + " (") + 1);
    section = section.substr(0, section.find("\n\n") + 1);
    if (c.beware.empty()) {
      EXPECT_EQ(section.find("Beware"), std::string::npos) << section;
    } else {
      EXPECT_NE(section.find(c.beware), std::string::npos) << section;
      // Nothing to try for frames that were never a probe's.
      EXPECT_EQ(section.find("PULSE_SCALE="), std::string::npos) << section;
    }
  }
}

TEST_F(ScaleGrid, AReportGivesEachProtocolOneScale) {
  // rc-switch 3 frames from a clock that runs slow, which read as rc-switch
  // 5's at another scale: rc-switch 3's scale, in its own advice and where
  // rc-switch 5's names it, is one.
  for (const char* clock : {"1.1", "1.15", "1.2"}) {
    for (const char* seed : {"1", "2", "3"}) {
      SCOPED_TRACE(std::string(clock) + " seed " + seed);
      const std::string file = generate("slow.ook", {"--seed", seed, "--jitter", "20", "--clock-scale", clock,
                                                     "high:100000", "rcswitch3:625862"});
      const RunResult a = run({kPulsecap, "--analyze", file});
      ASSERT_EQ(a.status, 0) << a.err;
      std::map<std::string, std::set<std::string>> scales;
      std::string section;
      for (const std::string& line : lines(a.out)) {
        for (const protocols::Protocol& p : protocols::protocols())
          if (line.rfind(std::string(p.name) + " (", 0) == 0) section = p.name;
        if (line.rfind("    PULSE_SCALE=", 0) == 0) scales[section].insert(line.substr(16, 4));
        const std::size_t as = line.find("decode as ");
        const std::size_t at = line.find(" frames at PULSE_SCALE=");
        if (as != std::string::npos && at != std::string::npos) {
          std::string name = line.substr(as + 10, at - as - 10);
          if (name.rfind("well as ", 0) == 0) name = name.substr(8);
          scales[name].insert(line.substr(at + 23, 4));
        }
      }
      ASSERT_EQ(scales.count("rcswitch3"), 1u) << a.out;
      for (const auto& named : scales) EXPECT_EQ(named.second.size(), 1u) << named.first << ":\n" << a.out;
    }
  }
}

}  // namespace
