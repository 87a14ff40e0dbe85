// wiringPi pin numbers on the 40-pin header, as BCM GPIO line offsets
// (board revision 2 and every 40-pin board).
#pragma once

namespace board {

// The BCM line offset of wiringPi pin `pin`, or -1 when the pin is not on
// the 40-pin header: 17..20 were on the separate P5 header of revision-2
// Model B boards, and numbers outside 0..31 have no line.
int headerLineOffset(int pin);

// The wiringPi pin whose line is BCM GPIO `line`, or -1 when no header pin
// carries it (0..27 are all on the header).
int wiringPiPinOfLine(int line);

// The physical pin of the 40-pin header (1..40) that carries BCM GPIO
// `line`, or -1.
int headerPinOfLine(int line);

}  // namespace board
