#include "codecatch/protocol_choice.h"

#include <cctype>
#include <cstring>

#include "cli/printable_text.h"

namespace codecatch {

const protocols::Protocol* remoteProtocol(const std::string& name, std::string& error) {
  // The protocols' own names are in lower case.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const protocols::Protocol* p = protocols::findProtocol(lower);
  const bool remoteCode = p != nullptr && std::strcmp(p->name, "remote") != 0 &&
                          (p->layout.whole != nullptr || (p->layout.count == 1 && p->layout.fields[0].identifies));
  if (!remoteCode) {
    error = "--protocol: '" + cli::printable(name) + "' is not a remote's protocol: give ev1527 or rcswitch1 to rcswitch5";
    return nullptr;
  }
  if (p->format.inverted) {
    error = "--protocol: " + std::string(p->name) +
            " codes in its line's HIGH widths, and codecatch times LOW pulses alone";
    return nullptr;
  }
  return p;
}

}  // namespace codecatch
