// The documentation against the programs: every command line README.md and
// docs/ show for one of the programs uses options the program has, and every
// environment variable a program reads is in its manual page.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

const std::string kSource = SOURCE_DIR;

struct Program {
  std::string name, binary;
  // The folders of the sources linked into it that may read a variable.
  // pulse/'s PULSE_SCALE is the receivers' (pulse::scaledByEnvironment),
  // which pulsegen never calls: pulsegen's list leaves pulse/ out.
  std::vector<std::string> folders;
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"thermowatch", THERMOWATCH_BIN, {"thermowatch", "gpio", "pulse", "protocols", "recording", "cli"}},
      {"codecatch", CODECATCH_BIN, {"codecatch", "gpio", "pulse", "protocols", "recording", "cli"}},
      {"pulsegen", PULSEGEN_BIN, {"pulsegen", "protocols", "recording", "cli"}},
      {"pulsesend", PULSESEND_BIN, {"pulsesend", "gpio", "pulse", "protocols", "recording", "cli"}},
      {"pulsecap", PULSECAP_BIN, {"pulsecap", "gpio", "pulse", "protocols", "recording", "cli"}},
  };
  return all;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> filesIn(const std::string& dir, const std::vector<std::string>& endings) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    for (const std::string& end : endings)
      if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
        out.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A piece of a document that may hold command lines: a line of a fenced
// block (a line ending in '\' joined with the next), or an inline code span.
struct Snippet {
  int line;
  std::string text;
};

std::vector<Snippet> codeSnippets(const std::string& markdown) {
  std::vector<Snippet> out;
  const std::vector<std::string> all = lines(markdown);
  bool fenced = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& l = all[i];
    const std::size_t first = l.find_first_not_of(' ');
    if (first != std::string::npos && l.compare(first, 3, "```") == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      Snippet s{static_cast<int>(i + 1), l};
      while (!s.text.empty() && s.text.back() == '\\' && i + 1 < all.size()) s.text.back() = ' ', s.text += all[++i];
      out.push_back(s);
      continue;
    }
    for (std::size_t at = l.find('`'); at != std::string::npos;) {
      const std::size_t end = l.find('`', at + 1);
      if (end == std::string::npos) break;
      out.push_back({static_cast<int>(i + 1), l.substr(at + 1, end - at - 1)});
      at = l.find('`', end + 1);
    }
  }
  return out;
}

// One of the programs run in a snippet, and the options given to it.
struct Invocation {
  std::string program, command;
  std::vector<std::string> options;
};

bool isProgram(const std::string& word, std::string& name) {
  const std::string base = word.substr(word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
  for (const Program& p : programs())
    if (base == p.name) return name = base, true;
  return false;
}

bool isAssignment(const std::string& word) { return std::regex_match(word, std::regex("[A-Za-z_][A-Za-z0-9_]*=.*")); }

// The programs a snippet runs: in each command of it (split at pipes, lists,
// substitutions), the first word after variable assignments and wrappers
// (sudo, nohup, taskset -c 1, ...) when it names one of the programs. A
// program named elsewhere (an argument, `man thermowatch`) runs nothing.
std::vector<Invocation> invocations(std::string text) {
  std::vector<Invocation> out;
  const std::size_t comment = text.find(" #");
  if (comment != std::string::npos) text.erase(comment);
  if (text.rfind("#", 0) == 0) return out;
  for (const char* separator : {"&&", "||", "$(", "<(", "|", ";", "(", ")", "`"})
    for (std::size_t at; (at = text.find(separator)) != std::string::npos;)
      text.replace(at, std::string(separator).size(), "\n");
  static const std::set<std::string> wrappers = {"sudo", "nohup", "time", "env", "exec", "taskset", "setpriv"};
  std::istringstream commands(text);
  for (std::string command; std::getline(commands, command);) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;) {
      w.erase(std::remove_if(w.begin(), w.end(), [](char c) { return c == '[' || c == ']'; }), w.end());
      if (!w.empty()) words.push_back(w);
    }
    std::size_t i = 0;
    while (i < words.size() && isAssignment(words[i])) ++i;
    while (i < words.size() && wrappers.count(words[i])) {
      ++i;
      while (i < words.size() && (words[i][0] == '-' || std::regex_match(words[i], std::regex("[0-9,]+")) ||
                                  isAssignment(words[i])))
        ++i;
    }
    Invocation call;
    if (i >= words.size() || !isProgram(words[i], call.program)) continue;
    call.command = command.substr(command.find_first_not_of(' '));
    for (++i; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.size() < 2 || w[0] != '-' || w == "--" || std::isdigit(static_cast<unsigned char>(w[1]))) continue;
      call.options.push_back(w.substr(0, w.find('=')));
    }
    out.push_back(call);
  }
  return out;
}

// The options a program's --help names: in its usage lines, and in the tag
// of each line that describes an option ("  -v, --verbose  after ...").
std::set<std::string> optionsInHelp(const std::string& help) {
  std::set<std::string> out;
  const std::regex option("-{1,2}[A-Za-z][A-Za-z0-9-]*");
  for (const std::string& l : lines(help)) {
    std::string part;
    const std::size_t first = l.find_first_not_of(' ');
    if (l.rfind("Usage:", 0) == 0 || l.rfind("   or:", 0) == 0) {
      part = l;
    } else if (first != std::string::npos && l[first] == '-') {
      part = l.substr(first, l.find("  ", first) - first);
    } else {
      continue;
    }
    for (std::sregex_iterator it(part.begin(), part.end(), option), end; it != end; ++it) out.insert(it->str());
  }
  return out;
}

std::string joinedSet(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += (out.empty() ? "" : " ") + x;
  return out;
}

// Every option each command line gives is one the program's --help names;
// the lines that break that rule, each with its file and line.
std::vector<std::string> unknownOptions(const std::string& file, const std::string& markdown,
                                        const std::map<std::string, std::set<std::string>>& known,
                                        std::set<std::string>* shown = nullptr) {
  std::vector<std::string> out;
  for (const Snippet& s : codeSnippets(markdown)) {
    for (const Invocation& call : invocations(s.text)) {
      if (shown) shown->insert(call.program);
      for (const std::string& o : call.options)
        if (!known.at(call.program).count(o))
          out.push_back(file + ":" + std::to_string(s.line) + ": " + call.program + " has no option '" + o +
                        "' (its --help names " + joinedSet(known.at(call.program)) + "): " + call.command);
    }
  }
  return out;
}

std::map<std::string, std::set<std::string>> knownOptions() {
  std::map<std::string, std::set<std::string>> known;
  for (const Program& p : programs()) {
    const RunResult help = run({p.binary, "--help"});
    EXPECT_EQ(help.status, 0) << p.name << " --help: " << help.err;
    known[p.name] = optionsInHelp(help.out);
  }
  return known;
}

TEST(DocsCheck, FindsTheProgramsACommandLineRunsAndTheOptionsItGives) {
  const std::map<std::string, std::set<std::string>> known = knownOptions();
  EXPECT_TRUE(known.at("pulsecap").count("--decode")) << joinedSet(known.at("pulsecap"));
  EXPECT_TRUE(known.at("pulsesend").count("--verbose")) << joinedSet(known.at("pulsesend"));
  EXPECT_TRUE(known.at("pulsegen").count("--noise-range")) << joinedSet(known.at("pulsegen"));
  EXPECT_FALSE(known.at("pulsecap").count("-w")) << "rtl_433's option, named in a description";
  struct Case {
    const char* markdown;
    std::vector<std::string> unknown;  // the start of each message
  };
  const std::vector<Case> cases = {
      {"```sh\nGPIO_REPLAY=x.ook PULSE_SCALE=0.96 build/codecatch --protocl ev1527 0\n```\n",
       {"x.md:2: codecatch has no option '--protocl'"}},
      {"```sh\npulsegen remote:1 | pulsecap --analyse /dev/stdin   # --nothing in a comment\n```\n",
       {"x.md:2: pulsecap has no option '--analyse'"}},
      {"Run `sudo nohup pulsecap 0 -o cap.ook -t 60 -x` now.\n", {"x.md:1: pulsecap has no option '-x'"}},
      {"```\ntaskset -c 1 pulsesend -v --repeat=2 --gap 20 0 \\\n  ev1527:1 --loud\n```\n",
       {"x.md:2: pulsesend has no option '--loud'"}},
      {"```\npulsecap PIN [-o FILE] [-t SECONDS] [--frames]\n```\n", {"x.md:2: pulsecap has no option '--frames'"}},
      // Not a run of the program: an argument, an output line, another tool.
      {"```sh\nsudo install -o root -g gpio -m 0750 /usr/bin/codecatch /usr/local/bin/codecatch-rt\n"
       "journalctl -u thermowatch -f\nthermowatch: script 'x' failed: -x\nman pulsecap --bogus\n```\n",
       {}},
      // Negative numbers and the options the programs have pass.
      {"`pulsesend 2 nexus:171,2,-5.3,64` and `codecatch --protocol ev1527 0`, `pulsegen --gap -0 x`\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const std::vector<std::string> found = unknownOptions("x.md", c.markdown, known);
    ASSERT_EQ(found.size(), c.unknown.size()) << (found.empty() ? "" : found[0]);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].rfind(c.unknown[i], 0), 0u) << found[i];
  }
}

TEST(DocsCheck, EveryCommandLineInTheDocsUsesOptionsTheProgramHas) {
  const std::map<std::string, std::set<std::string>> known = knownOptions();
  std::vector<std::string> files = {kSource + "/README.md"};
  for (const std::string& f : filesIn(kSource + "/docs", {".md"})) files.push_back(f);
  std::set<std::string> shown;
  for (const std::string& path : files) {
    const std::string name = path.substr(kSource.size() + 1);
    for (const std::string& problem : unknownOptions(name, readWhole(path), known, &shown)) ADD_FAILURE() << problem;
  }
  // Each program is shown at work somewhere, so that the check reads lines.
  for (const Program& p : programs()) EXPECT_TRUE(shown.count(p.name)) << "no command line of " << p.name << " in the docs";
}

// A variable read: its name, and where.
struct Read {
  std::string name, where;
};

// The variables the sources in `folders` read: getenv and this tree's
// wrappers of it (env, setting, readClockSetting) given a name.
std::vector<Read> variablesRead(const std::vector<std::string>& folders) {
  std::vector<Read> out;
  const std::regex call("\\b(getenv|env|setting|readClockSetting)\\s*\\(\\s*\"([A-Z][A-Z0-9_]*)\"");
  for (const std::string& folder : folders) {
    for (const std::string& path : filesIn(kSource + "/" + folder, {".cpp", ".h"})) {
      const std::vector<std::string> all = lines(readWhole(path));
      for (std::size_t i = 0; i < all.size(); ++i)
        for (std::sregex_iterator it(all[i].begin(), all[i].end(), call), end; it != end; ++it)
          out.push_back({(*it)[2], path.substr(kSource.size() + 1) + ":" + std::to_string(i + 1)});
    }
  }
  return out;
}

// The ENVIRONMENT section of a manual page, its roff.
std::string environmentSection(const std::string& page) {
  const std::size_t from = page.find("\n.SH ENVIRONMENT\n");
  if (from == std::string::npos) return "";
  return page.substr(from, page.find("\n.SH ", from + 1) - from) + "\n";
}

TEST(DocsCheck, EveryVariableAProgramReadsIsInItsManualPageAndHelp) {
  const std::vector<Read> thermowatch = variablesRead({"thermowatch"});
  ASSERT_TRUE(std::any_of(thermowatch.begin(), thermowatch.end(), [](const Read& r) { return r.name == "NOTIFY_SOCKET"; }))
      << "the sources are not where the check reads them: " << kSource;
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const std::string pagePath = std::string(BUILD_DIR) + "/man/" + p.name + ".1.gz";
    if (!fileExists(pagePath)) GTEST_SKIP() << "no manual pages in this build (help2man or gzip not found)";
    const RunResult page = run({"gzip", "-dc", pagePath});
    ASSERT_EQ(page.status, 0) << page.err;
    for (const char* section : {"\n.SH \"EXIT STATUS\"\n", "\n.SH FILES\n"})
      EXPECT_NE(page.out.find(section), std::string::npos) << pagePath << " has no" << section;
    const std::string environment = environmentSection(page.out);
    const std::string help = run({p.binary, "--help"}).out;
    const std::string helpEnvironment = help.substr(std::min(help.find("\nEnvironment:\n"), help.size()));
    std::set<std::string> said;
    for (const Read& r : variablesRead(p.folders)) {
      if (!said.insert(r.name).second) continue;
      const std::regex row("\n" + r.name + "(=[^\n]*)?\n");
      EXPECT_TRUE(std::regex_search(environment, row))
          << p.name << " reads " << r.name << " (" << r.where << ") but its manual page's ENVIRONMENT section ("
          << pagePath << ") does not name it: add a row to the program's environment table";
      EXPECT_NE(helpEnvironment.find("\n  " + r.name), std::string::npos)
          << p.name << " reads " << r.name << " (" << r.where
          << ") but its --help's Environment: block does not name it: add a row to the program's environment table";
    }
  }
}

}  // namespace
