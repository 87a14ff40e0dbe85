// One pin's line driven as an output: set HIGH or LOW. A backend opens it
// for one pin: the character device, wiringPi, or a recording of what it
// was driven to (recording_line.h).
#pragma once

#include <string>

namespace board {

class OutputLine {
 public:
  virtual ~OutputLine() = default;

  // Drives the line to `level`, 0 (LOW) or 1 (HIGH). False with `error`
  // saying why when it could not.
  virtual bool setLevel(int level, std::string& error) = 0;

  // What the line is: "line 17 of /dev/gpiochip0", "wiringPi pin 0",
  // "recording to FILE".
  virtual std::string description() const = 0;

  // Whether a failed write said the line is gone (its chip went away),
  // rather than that one write failed.
  virtual bool lost() const { return false; }

  // Ends what the line holds, for a line that keeps a record of it (a
  // recording's last span, written and closed). False with `error` when a
  // write failed, now or before. Nothing more is driven after it.
  virtual bool finish(std::string& error) {
    (void)error;
    return true;
  }
};

}  // namespace board
