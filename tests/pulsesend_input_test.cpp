// What pulsesend takes before it sends: recordings read once from files,
// pipes and FIFOs with the readers' bounds, a cut recording refused, HIGHs
// no longer than any protocol's unless asked for, the pin in either
// numbering, a recording sink that is never mistaken for a board (a
// backend named beside it, a second sender into it, raised privileges), and
// a word when PULSE_SCALE takes a frame out of its windows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

const std::string kPulsesend = PULSESEND_BIN;

class PulsesendInput : public ReplayTest {
 protected:
  std::string recordPath = dir + "/sent.ook";
  std::string chipLog = dir + "/chip.log";

  RunResult send(const std::vector<std::string>& args, RunOptions o = {}) {
    std::vector<std::string> argv{kPulsesend};
    argv.insert(argv.end(), args.begin(), args.end());
    o.env.push_back({"GPIO_RECORD", recordPath});
    return run(argv, o);
  }

  // pulsesend on line 17 of the stand-in chip, logging what it is asked.
  RunOptions onChip() const {
    return onStandInChip(chipLog);
  }
  std::string chipLogText() const { return fileExists(chipLog) ? readFile(chipLog) : ""; }
  // What a send into the recording sink says, every time.
  std::string sinkNote() const {
    return "pulsesend: GPIO_RECORD: the send goes into the recording " + recordPath + ", not on a line\n";
  }

  static std::vector<recording::PulsePair> pulsesOf(const std::string& path) {
    std::vector<recording::PulsePair> pulses;
    std::string error;
    EXPECT_TRUE(recording::readPulseFile(path, pulses, error)) << error;
    return pulses;
  }
};

TEST_F(PulsesendInput, ARecordingFromAPipeOrAFifoIsSentWholeFromItsFirstLine) {
  // 30 remote codes in noise: far more than one block of the reader.
  std::vector<std::string> args{"--noise", "8", "--seed", "3", "--gap", "2000"};
  for (int code = 1000001; code <= 1000030; ++code) args.push_back("remote:" + std::to_string(code));
  const std::string many = generate("many.ook", args);
  const std::vector<recording::PulsePair> original = pulsesOf(many);
  const std::vector<std::string> frames = decodedJson(many);
  ASSERT_EQ(frames.size(), 30u);
  const std::string fifo = dir + "/fifo.ook";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string how, script;  // run by sh -c, "$0" pulsesend
  };
  const Case cases[] = {
      {"a file", "exec \"$0\" 0 " + many},
      {"a pipe on /dev/stdin", "cat " + many + " | exec \"$0\" 0 /dev/stdin"},
      {"a pipe by its /dev/fd name", "exec 3<&0; cat " + many + " | exec \"$0\" 0 /dev/fd/0"},
      {"a FIFO", "cat " + many + " > " + fifo + " & exec \"$0\" 0 " + fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::remove(recordPath.c_str());
    RunOptions o;
    o.env = {{"GPIO_RECORD", recordPath}};
    o.timeoutSeconds = 30;
    const RunResult r = run({"sh", "-c", c.script, kPulsesend}, o);
    EXPECT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, sinkNote());
    EXPECT_EQ(pulsesOf(recordPath), original);
    EXPECT_EQ(decodedJson(recordPath), frames);
  }
}

TEST_F(PulsesendInput, AnItemThatIsNoRecordingCostsALineBoundAndSendsNothing) {
  writeFile(dir + "/long.ook", ";pulse data\n" + std::string(1 << 20, '7') + " 100\n");
  struct Case {
    std::string item, reason;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero:1: line longer than 4096 characters"},
      {dir + "/long.ook", "long.ook:2: line longer than 4096 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    RunOptions o;
    o.timeoutSeconds = 20;
    const RunResult r = send({"0", c.item}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(recordPath));
  }
}

TEST_F(PulsesendInput, ACutRecordingIsRefusedWhereTheReadersSayItIsCut) {
  const std::string whole = generate("whole.ook", {"remote:4242"});
  const std::string text = readFile(whole);
  // Cut in the middle of its last pulse line: half a remote frame.
  const std::size_t half = text.find('\n', text.size() / 2);
  writeFile(dir + "/cut.ook", text.substr(0, half + 3));
  const std::size_t line = std::count(text.begin(), text.begin() + half + 1, '\n') + 1;
  writeFile(dir + "/cut.vcd", "$timescale 1 us $end\n$var wire 1 ! L $end\n$enddefinitions $end\n#0 1!\n#300 0!\n#3025 1");
  struct Case {
    std::string item, reason;
  };
  const Case cases[] = {
      {dir + "/cut.ook", dir + "/cut.ook:" + std::to_string(line) +
                             ": the file is cut in the middle of this line: a recording cut short is not sent (it could end mid-frame)"},
      {dir + "/cut.vcd", dir + "/cut.vcd:6: the file is cut in the middle of this line: a recording cut short is not "
                                "sent (it could end mid-frame)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // What the receivers say of it.
    const RunResult heard = run({kPulsecap, "--analyze", c.item});
    EXPECT_NE(heard.err.find(c.item + ":"), std::string::npos) << heard.err;
    EXPECT_NE(heard.err.find("the file is cut in the middle of this line"), std::string::npos) << heard.err;
    const RunResult r = send({"0", "remote:1", c.item});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err)[0], "pulsesend: " + c.reason);
    EXPECT_FALSE(fileExists(recordPath));
  }
}

// Cut at the end of a line (head -n 40): its header's count or a missing
// ";end" says so, and it is refused as a file cut mid-line is; a recording
// whose headers say neither (another tool's) is sent as it stands.
TEST_F(PulsesendInput, ARecordingCutAtALinesEndIsRefusedWhenItsPacketSaysSo) {
  const std::string text = readFile(generate("whole.ook", {"remote:4242"}));
  const std::vector<std::string> all = lines(text);
  ASSERT_GT(all.size(), 40u);
  std::string first40;
  for (std::size_t i = 0; i < 40; ++i) first40 += all[i] + "\n";
  // Two packets, the second without its ";end".
  std::string pulsesOnly;
  for (const std::string& l : all)
    if (!l.empty() && l[0] != ';') pulsesOnly += l + "\n";
  const std::string twoPackets = ";ook 2 pulses\n300 1000\n300 1000\n;end\n;ook\n300 1000\n";
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"fewer pulse lines than its count", first40, 2,
       "cut.ook:40: the file is cut: its last packet holds 36 of the 66 pulses its ';ook' line gives, and no ';end': "
       "a recording cut short is not sent (it could end mid-frame)"},
      {"no ';end' where the packets before have one", twoPackets, 2,
       "cut.ook:6: the file is cut: its last packet has no ';end', as the packets before it have"},
      {"whole", text, 0, ""},
      {"no headers at all", pulsesOnly, 0, ""},
      {"its count and no ';end'", ";ook 2 pulses\n300 1000\n300 1000\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/cut.ook";
    writeFile(path, c.text);
    std::remove(recordPath.c_str());
    const RunResult r = send({"0", path});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("pulsesend: " + dir + "/" + c.said), std::string::npos) << r.err;
      EXPECT_FALSE(fileExists(recordPath));
    } else {
      EXPECT_EQ(r.err, sinkNote());
    }
  }
}

TEST_F(PulsesendInput, AHighLongerThanAnyProtocolsIsRefusedUnlessMaxHighAllowsIt) {
  writeFile(dir + "/carrier.ook", ";pulse data\n;timescale 1us\n0 1000\n600000000 1000\n;end\n");
  writeFile(dir + "/carrier.vcd",
            "$timescale 1 us $end\n$var wire 1 ! L $end\n$enddefinitions $end\n#0 0!\n#1000 1!\n#600001000 0!\n"
            "#600002000\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the first line, or empty
  };
  const std::string any = ", longer than any protocol's frame holds (3000 us): the transmitter would be keyed that long";
  const Case cases[] = {
      {{"0", "high:3600000000000"}, 2, "'high:3600000000000': a HIGH of 3600000000000 us" + any +
                                          "; give --max-high 3600000000000 to send it"},
      {{"0", dir + "/carrier.ook"}, 2,
       "'" + dir + "/carrier.ook': a HIGH of 600000000 us at 1 ms into it" + any + "; give --max-high 600000000 to send it"},
      {{"0", dir + "/carrier.vcd"}, 2,
       "'" + dir + "/carrier.vcd': a HIGH of 600000000 us at 1 ms into it" + any + "; give --max-high 600000000 to send it"},
      // Items joined on the line are one HIGH.
      {{"0", "high:2000", "high:2000"}, 2, "'high:2000': a HIGH of 4000 us" + any + "; give --max-high 4000 to send it"},
      {{"0", "high:3000", "remote:1"}, 2, "'high:3000': a HIGH of 3300 us" + any + "; give --max-high 3300 to send it"},
      // The HIGH named is the whole of it, also where an item alone is too long: the --max-high it asks for sends.
      {{"0", "high:1000000", "remote:1"}, 2,
       "'high:1000000': a HIGH of 1000300 us" + any + "; give --max-high 1000300 to send it"},
      {{"--max-high", "1000000", "0", "high:1000000", "remote:1"}, 2,
       "'high:1000000': a HIGH of 1000300 us, longer than --max-high 1000000 allows"},
      {{"--max-high", "599999999", "0", dir + "/carrier.ook"}, 2,
       "'" + dir + "/carrier.ook': a HIGH of 600000000 us at 1 ms into it, longer than --max-high 599999999 allows"},
      {{"--max-high", "x", "0", "remote:1"}, 2, "--max-high: 'x' is not a whole number"},
      {{"0", "high:3000"}, 0, ""},
      {{"--max-high", "600000000", "0", dir + "/carrier.ook"}, 0, ""},
      {{"--max-high", "600000000", "0", dir + "/carrier.vcd"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::remove(recordPath.c_str());
    const RunResult r = send(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, sinkNote());
      std::uint32_t longest = 0;
      for (const recording::PulsePair& p : pulsesOf(recordPath)) longest = std::max(longest, p.mark);
      EXPECT_EQ(longest, c.args.size() > 2 ? 600000000u : 3000u);
    } else {
      EXPECT_EQ(lines(r.err)[0], "pulsesend: " + c.err);
      EXPECT_FALSE(fileExists(recordPath));
    }
  }
  // Every protocol's frames pass, also stretched as far as PULSE_SCALE goes.
  for (const char* item : {"probe:21,1,5", "remote:67108863", "nexus:1,1,5.0,50", "ev1527:16777215", "rcswitch1:1",
                           "rcswitch2:16777215", "rcswitch3:1", "rcswitch4:0", "rcswitch5:16777215,32", "rcswitch6:0"}) {
    SCOPED_TRACE(item);
    RunOptions o;
    o.env = {{"PULSE_SCALE", "2"}};
    EXPECT_EQ(send({"0", item}, o).status, 0);
  }
}

TEST_F(PulsesendInput, ARecordingSinkWithABoardNamedIsAUsageErrorAndNeverSuccess) {
  for (const char* backend : {"chardev", "wiringpi"}) {
    SCOPED_TRACE(backend);
    RunOptions o = onChip();
    o.env.push_back({"GPIO_BACKEND", backend});
    o.env.push_back({"GPIO_RECORD", recordPath});
    const RunResult r = run({kPulsesend, "0", "remote:1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pulsesend: GPIO_RECORD=" + recordPath +
                         " records the output line instead of a board, and GPIO_BACKEND=" + backend +
                         " names a board: unset one of them\n");
    EXPECT_FALSE(fileExists(recordPath));
    EXPECT_EQ(chipLogText(), "");
  }
  // A chip named beside it, the same.
  RunOptions o = onChip();
  o.env.erase(std::remove_if(o.env.begin(), o.env.end(), [](const auto& e) { return e.first == "GPIO_BACKEND"; }),
              o.env.end());
  o.env.push_back({"GPIO_RECORD", recordPath});
  const RunResult r = run({kPulsesend, "0", "remote:1"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pulsesend: GPIO_RECORD=" + recordPath +
                       " records the output line instead of a board, and GPIO_CHIP=/fake/gpiochip0 names a chip: "
                       "unset one of them\n");
  EXPECT_FALSE(fileExists(recordPath));
  EXPECT_EQ(chipLogText(), "");
}

// Used alone it is said, without -v, every time: no send into a file is
// taken for one on the air.
TEST_F(PulsesendInput, ASendIntoARecordingSinkSaysSo) {
  const RunResult r = send({"0", "remote:1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, sinkNote());
  EXPECT_EQ(decodedJson(recordPath).size(), 1u);
}

TEST_F(PulsesendInput, ASecondSenderIntoOneRecordingIsRefusedNamingTheFirst) {
  // The first into the file, on the real clock for about a second and a half.
  RunOptions slow;
  slow.env = {{"GPIO_RECORD", recordPath}, {"GPIO_RECORD_CLOCK", "real"}};
  std::vector<std::string> argv{kPulsesend, "--gap", "200", "0"};
  for (int code = 11; code <= 17; ++code) argv.push_back("remote:" + std::to_string(code));
  const std::string heard = generate("heard.ook", {"remote:5"});
  int first = 0;
  RunResult second, capture;
  const RunResult firstRun = run(argv, slow, [&](int pid) {
    first = pid;
    EXPECT_TRUE(waitFor([&] { return fileExists(recordPath) && readFile(recordPath).find(";ook") != std::string::npos; },
                        20));
    // Held stopped while the others try, so that it still holds the file
    // however slowly they start on a busy machine; it sends on after.
    kill(pid, SIGSTOP);
    second = send({"0", "remote:99"});
    // pulsecap's -o takes the same lock.
    capture = run({kPulsecap, "0", "-o", recordPath}, replay(heard));
    kill(pid, SIGCONT);
  });
  EXPECT_EQ(capture.status, 2);
  EXPECT_EQ(capture.err, "pulsecap: '" + recordPath + "' is being recorded into by process " + std::to_string(first) +
                             ": record into another file\n");
  EXPECT_TRUE(firstRun.status == 0 || firstRun.status == 1) << firstRun.err;
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, "pulsesend: GPIO_RECORD: " + recordPath + " is being recorded into by process " +
                            std::to_string(first) + ": record into another file\n");
  // The first one's recording whole: its codes, none of the second's.
  const std::vector<std::string> frames = decodedJson(recordPath);
  for (const std::string& j : frames) EXPECT_EQ(j.find("\"code\":99"), std::string::npos) << j;
  EXPECT_GE(frames.size(), 6u);
  // Once it is done, the file is free; and a sender is refused while
  // pulsecap records into it.
  EXPECT_EQ(send({"0", "remote:99"}).status, 0);
  RunOptions recording = replay(generate("long.ook", {"remote:5", "low:10000000"}));
  recording.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  RunResult refused;
  // Gone first, so that the header waited for is pulsecap's own.
  std::remove(recordPath.c_str());
  run({kPulsecap, "0", "-o", recordPath}, recording, [&](int pid) {
    EXPECT_TRUE(waitFor([&] { return fileExists(recordPath) && readFile(recordPath).find(";pulse data") != std::string::npos; }, 20));
    refused = send({"0", "remote:99"});
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("pulsesend: GPIO_RECORD: " + recordPath + " is being recorded into by process "),
            std::string::npos)
      << refused.err;
}

TEST_F(PulsesendInput, ThePinInEitherNumberingIsSaidWithItsLineAndHeaderPin) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string offset, said;
  };
  const std::string two = "pulsesend: wiringPi pin 2 is GPIO 27 (BCM), header pin 13: sending on line 27 of /fake/gpiochip0";
  const Case cases[] = {
      {{"-v", "2", "raw:500"}, {}, "27", two},
      {{"-v", "--bcm", "27", "raw:500"}, {}, "27", two},
      {{"-v", "27", "raw:500"}, {{"GPIO_PIN_NUMBERING", "bcm"}}, "27", two},
      {{"-v", "2", "raw:500"}, {{"GPIO_PIN_NUMBERING", "wiringpi"}}, "27", two},
      {{"-v", "--bcm", "0", "raw:500"}, {}, "0",
       "pulsesend: wiringPi pin 30 is GPIO 0 (BCM), header pin 27: sending on line 0 of /fake/gpiochip0"},
      {{"-v", "0", "raw:500"}, {}, "17",
       "pulsesend: wiringPi pin 0 is GPIO 17 (BCM), header pin 11: sending on line 17 of /fake/gpiochip0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::remove(chipLog.c_str());
    RunOptions o = onChip();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{kPulsesend};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, o);
    // On the real clock a busy machine may make an edge late past what the
    // narrowest windows allow: said, status 1, the pin the same.
    const bool saidLate = r.err.find(" late, more than ") != std::string::npos;
    EXPECT_TRUE(r.status == 0 || (r.status == 1 && saidLate)) << r.err;
    EXPECT_EQ(lines(r.err)[0], c.said);
    EXPECT_EQ(chipLogText().rfind("request offset=" + c.offset + " ", 0), 0u) << chipLogText();
  }
  struct Bad {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string reason;
  };
  const Bad bad[] = {
      {{"--bcm", "28", "remote:1"}, {}, "--bcm: GPIO 28 is not on the 40-pin header (BCM numbering: 0..27)"},
      {{"--bcm", "x", "remote:1"}, {}, "--bcm: 'x' is not a whole number"},
      {{"--bcm", "27"}, {}, "nothing to send: give at least one item"},
      {{"--bcm", "27", "--bcm", "17", "remote:1"}, {}, "--bcm given twice: give the pin once"},
      {{"2", "remote:1"}, {{"PULSE_SCALE", " 1"}}, "PULSE_SCALE: ' 1' is not a number from 0.5 to 2"},
      {{"2", "remote:1"}, {{"PULSE_SCALE", "0x1p-1"}}, "PULSE_SCALE: '0x1p-1' is not a number from 0.5 to 2"},
      {{"28", "remote:1"}, {{"GPIO_PIN_NUMBERING", "bcm"}}, "PIN: GPIO 28 is not on the 40-pin header"},
      {{"2", "remote:1"}, {{"GPIO_PIN_NUMBERING", "broadcom"}},
       "GPIO_PIN_NUMBERING: 'broadcom' is neither 'wiringpi' nor 'bcm'"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.reason);
    std::remove(chipLog.c_str());
    RunOptions o = onChip();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{kPulsesend};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(chipLogText(), "");
  }
}

TEST_F(PulsesendInput, AScaledFrameOutsideItsProtocolsWindowsIsSaidAndSent) {
  struct Case {
    std::string item, scale, said;  // said: empty for nothing
  };
  const Case cases[] = {
      {"remote:1", "0.96",
       "pulsesend: 'remote:1' at PULSE_SCALE=0.96: its lock of 2640 us is outside the 2700..2800 us window a receiver "
       "reads it in (one that runs with the same PULSE_SCALE reads it)\n"},
      {"remote:1", "1.01", ""},
      {"ev1527:10863601", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item + " " + c.scale);
    std::remove(recordPath.c_str());
    RunOptions o;
    o.env = {{"PULSE_SCALE", c.scale}};
    const RunResult r = send({"0", c.item}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.said + sinkNote());
    EXPECT_TRUE(fileExists(recordPath));
  }
  // What is said is so: the receivers miss the frame unscaled, read it scaled.
  RunOptions o;
  o.env = {{"PULSE_SCALE", "0.96"}};
  send({"0", "remote:1"}, o);
  EXPECT_TRUE(decodedJson(recordPath).empty());
  EXPECT_EQ(decodedJson(recordPath, "0.96").size(), 1u);
}

TEST_F(PulsesendInput, WithRaisedPrivilegesARecordingSinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-ID copy needs root";
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << dir << " is mounted nosuid";
  // A copy that runs as nobody, started by root: AT_SECURE.
  const std::string copy = dir + "/pulsesend";
  ASSERT_EQ(run({"cp", kPulsesend, copy}).status, 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string out = dir + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
  for (const bool setuid : {false, true}) {
    SCOPED_TRACE(setuid ? "set-user-ID" : "plain");
    ASSERT_EQ(chmod(copy.c_str(), setuid ? 04755 : 0755), 0);
    for (const std::string clock : {"virtual", "real"}) {
      SCOPED_TRACE(clock);
      const std::string into = out + "/sent-" + clock + ".ook";
      RunOptions o;
      o.env = {{"GPIO_RECORD", into}, {"GPIO_RECORD_CLOCK", clock}};
      const RunResult r = run({copy, "0", "remote:1"}, o);
      if (setuid) {
        // In the sanitizers' build the leak checker, which cannot follow a
        // set-user-ID process (and takes no options there), ends it with 1.
        const bool checkerEnd = r.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
        EXPECT_EQ(r.status, checkerEnd ? 1 : 2) << r.err;
        EXPECT_NE(r.err.find("pulsesend: GPIO_RECORD: refused in a program running with raised privileges (setuid, "
                             "setgid or file capabilities): run a copy without them to record"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fileExists(into));
      } else {
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
        EXPECT_TRUE(fileExists(into));
        std::remove(into.c_str());
      }
    }
  }
}

}  // namespace

namespace {

// A set-user-ID-root copy run by nobody opens what it is named with
// nobody's rights: a root-only item, GPIO_REPLAY or GPIO_CHIP is refused
// as the caller would be, and nothing of it is read or echoed.
TEST_F(PulsesendInput, WithRaisedPrivilegesFilesAreOpenedWithTheCallersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-ID-root copy needs root";
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << dir << " is mounted nosuid";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string copy = dir + "/pulsesend";
  ASSERT_EQ(run({"cp", kPulsesend, copy}).status, 0);
  ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  const std::string secret = "S3cr3tPassw0rd!";
  const std::string vcd = dir + "/secret.vcd";
  writeFile(vcd, "$timescale 1us $end\n$var wire 1 ! data $end\n$enddefinitions $end\n#0\n0!\n#10\n" + secret + "\n");
  const std::string ook = dir + "/secret.ook";
  writeFile(ook, ";ook 1 pulses\n;timescale " + secret + "\n300 1000\n");
  const std::string text = dir + "/secret";
  writeFile(text, secret + ":x:1:\n");
  for (const std::string& f : {vcd, ook, text}) ASSERT_EQ(chmod(f.c_str(), 0600), 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a VCD item", {"0", vcd}, {}, "cannot open '" + vcd + "': Permission denied"},
      {"an OOK item", {"0", ook}, {}, "cannot open '" + ook + "': Permission denied"},
      {"GPIO_REPLAY", {"0", "remote:1"}, {{"GPIO_REPLAY", text}}, "cannot open '" + text + "': Permission denied"},
      {"GPIO_CHIP", {"0", "remote:1"}, {{"GPIO_BACKEND", "chardev"}, {"GPIO_CHIP", text}},
       "cannot open " + text + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    o.env = c.env;
    std::vector<std::string> argv{copy};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, o);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not a GPIO chip"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// What a send holds is bounded before the first edge: an endless pipe of
// recording lines, recordings over the bound together, and too many items
// are refused (status 2, nothing recorded), never read without end.
TEST_F(PulsesendInput, TheLinesOfRecordingsAndTheItemsOfASendAreBounded) {
  std::string piece;
  for (int i = 0; i < 600000; ++i) piece += i % 7 == 0 ? "410 1210\n" : "300 1000\n";
  const std::string a = dir + "/a.ook", b = dir + "/b.ook";
  writeFile(a, piece);
  writeFile(b, piece);
  std::vector<std::string> lows(1001, "low:1");
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  std::vector<std::string> items1000{"0"}, items1001{"0"};
  items1000.insert(items1000.end(), lows.begin(), lows.end() - 1);
  items1001.insert(items1001.end(), lows.begin(), lows.end());
  const std::vector<Case> cases = {
      {"an endless pipe", {"sh", "-c", "yes '300 1000' | \"$@\" /dev/stdin", "sh"}, {"0"}, 2,
       "/dev/stdin: more than 1000000 lines of recordings in one send: longer ones are not sent (send it in pieces)"},
      {"two recordings over the bound together", {}, {"0", a, b}, 2,
       b + ": more than 1000000 lines of recordings in one send"},
      {"one recording under it", {}, {"0", a}, 0, ""},
      {"1001 items", {}, items1001, 2, "pulsesend: 1001 items: at most 1000 are sent by one command"},
      {"1000 items", {}, items1000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(recordPath.c_str());
    RunOptions o;
    o.wrapper = c.wrapper;
    o.timeoutSeconds = 120;
    const RunResult r = send(c.args, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_FALSE(fileExists(recordPath) && !readFile(recordPath).empty());
    } else {
      EXPECT_TRUE(fileExists(recordPath));
    }
  }
}

}  // namespace

namespace {

// A recording of short pulses with no frame's gap in it (70 000 lines of
// 100 and 300 us) is written in packets of at most 131 072 lines, the room
// the sink makes before the first edge: the packet never grows while
// sending. 140 000 lines here: two packets.
TEST_F(PulsesendInput, ARecordingWithoutGapsIsWrittenInBoundedPackets) {
  std::string text;
  for (int i = 0; i < 140000; ++i) text += "100 300\n";
  const std::string path = dir + "/short.ook";
  writeFile(path, text);
  const RunResult r = send({"0", path});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t packets = 0, longest = 0;
  for (const std::string& l : lines(readFile(recordPath))) {
    if (l.rfind(";ook ", 0) != 0) continue;
    ++packets;
    longest = std::max<std::size_t>(longest, std::stoul(l.substr(5)));
  }
  EXPECT_LE(longest, 131072u);
  EXPECT_GE(packets, 2u);
  EXPECT_GE(pulsesOf(recordPath).size(), 140000u);
}

}  // namespace

namespace {

// A stray control byte in a setting is shown escaped, never raw, and a
// path holding one is refused rather than created.
TEST_F(PulsesendInput, StrayControlBytesInSettingsAreShownEscapedAndRefused) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string said;
    std::string notCreated;
  };
  const std::string cr = dir + "/s.ook\r";
  const std::vector<Case> cases = {
      {{{"GPIO_RECORD", cr}},
       "pulsesend: GPIO_RECORD: '" + dir + "/s.ook\\x0d' holds a control character: no file is recorded to such a path\n",
       cr},
      {{{"GPIO_RECORD", recordPath}, {"GPIO_RECORD_CLOCK", "real\r"}},
       "pulsesend: GPIO_RECORD_CLOCK: 'real\\x0d' is neither 'real' nor 'virtual'\n", recordPath},
      {{{"GPIO_RECORD", recordPath}, {"GPIO_RECORD_CLOCK", "\x1b[2J"}},
       "pulsesend: GPIO_RECORD_CLOCK: '\\x1b[2J' is neither 'real' nor 'virtual'\n", recordPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    RunOptions o;
    o.env = c.env;
    const RunResult r = run({kPulsesend, "0", "remote:1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.said);
    EXPECT_FALSE(fileExists(c.notCreated));
  }
}

}  // namespace
