// The command line of a program with options, walked one argument at a
// time: an option's value is the argument after it, and the usage errors
// of doing so are worded alike in every program.
#pragma once

#include <string>

namespace cli {

class Arguments {
 public:
  // argv[0] is the program's name, never an argument.
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument; false past the last.
  bool next() {
    if (++i_ >= argc_) return false;
    current_ = argv_[i_];
    return true;
  }
  const std::string& current() const { return current_; }

  // Whether the current argument is an option: '-' and more ('-' alone
  // names standard input or output).
  bool isOption() const { return current_.size() > 1 && current_[0] == '-'; }

  // Takes the argument after the current option as its value, into `to`;
  // false when the command line ends first (see missingValue()).
  bool value(std::string& to) {
    if (i_ + 1 >= argc_) return false;
    to = argv_[++i_];
    return true;
  }

  // The usage errors: "option -o needs a value", "unknown option '-x'".
  std::string missingValue() const { return "option " + current_ + " needs a value"; }
  std::string unknownOption() const { return "unknown option '" + current_ + "'"; }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
  std::string current_;
};

}  // namespace cli
