// The environment variables a program reads, as one table: its --help
// prints it under "Environment:", and the manual page, made from --help,
// lists it as its ENVIRONMENT section. A variable a program comes to read
// is one more row in its table.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace cli {

struct EnvironmentVariable {
  const char* name;     // GPIO_BACKEND
  const char* value;    // what follows the '=' in the help: NAME, FILE, S
  const char* meaning;  // one paragraph, wrapped when it is written
};

using EnvironmentTable = std::vector<EnvironmentVariable>;

// The tables one after the other, in the order given.
EnvironmentTable joined(std::initializer_list<EnvironmentTable> tables);

// "Environment:" and a row a variable: "  NAME=VALUE", then its meaning
// from column 27, wrapped to 79 columns (on the next line when NAME=VALUE
// is too long to leave two blanks before it).
std::string environmentHelp(const EnvironmentTable& table);

}  // namespace cli
