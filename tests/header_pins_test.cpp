// wiringPi pin numbers against the 40-pin header, checked through the
// physical pin each wiringPi number names.
#include "gpio/header_pins.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// wiringPi pin -> physical header pin.
const std::map<int, int> kPhysicalOfWiringPi = {
    {0, 11},  {1, 12},  {2, 13},  {3, 15},  {4, 16},  {5, 18},  {6, 22},
    {7, 7},   {8, 3},   {9, 5},   {10, 24}, {11, 26}, {12, 19}, {13, 21},
    {14, 23}, {15, 8},  {16, 10}, {21, 29}, {22, 31}, {23, 33}, {24, 35},
    {25, 37}, {26, 32}, {27, 36}, {28, 38}, {29, 40}, {30, 27}, {31, 28},
};

// Physical header pin -> BCM GPIO it carries (the others are power/ground).
const std::map<int, int> kBcmOfPhysical = {
    {3, 2},   {5, 3},   {7, 4},   {8, 14},  {10, 15}, {11, 17}, {12, 18},
    {13, 27}, {15, 22}, {16, 23}, {18, 24}, {19, 10}, {21, 9},  {22, 25},
    {23, 11}, {24, 8},  {26, 7},  {27, 0},  {28, 1},  {29, 5},  {31, 6},
    {32, 12}, {33, 13}, {35, 19}, {36, 16}, {37, 26}, {38, 20}, {40, 21},
};

TEST(HeaderPins, EachWiringPiPinMapsToTheLineOfItsHeaderPin) {
  std::set<int> lines;
  for (const auto& [wpi, physical] : kPhysicalOfWiringPi) {
    SCOPED_TRACE(wpi);
    EXPECT_EQ(board::headerLineOffset(wpi), kBcmOfPhysical.at(physical));
    lines.insert(board::headerLineOffset(wpi));
  }
  EXPECT_EQ(lines.size(), kBcmOfPhysical.size());  // every header GPIO, once
}

TEST(HeaderPins, PinsOffTheHeaderHaveNoLine) {
  for (int pin : {-1, 17, 18, 19, 20, 32, 40, 1000}) {
    SCOPED_TRACE(pin);
    EXPECT_EQ(board::headerLineOffset(pin), -1);
  }
}

TEST(HeaderPins, EachHeaderLineMapsBackToItsWiringPiPinAndHeaderPin) {
  for (const auto& [wpi, physical] : kPhysicalOfWiringPi) {
    const int line = kBcmOfPhysical.at(physical);
    SCOPED_TRACE(line);
    EXPECT_EQ(board::wiringPiPinOfLine(line), wpi);
    EXPECT_EQ(board::headerPinOfLine(line), physical);
  }
  for (int line : {-1, 28, 40, 1000}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(board::wiringPiPinOfLine(line), -1);
    EXPECT_EQ(board::headerPinOfLine(line), -1);
  }
}

}  // namespace
