// pulsecap: records what a GPIO pin really receives into an OOK pulse-data
// file, and explains a recording (OOK or VCD) against both receivers'
// protocols: histograms of the widths with the windows marked, every frame
// decoded, every attempt that failed and why, and a PULSE_SCALE to try when
// a transmitter's clock runs off.
//
// The command line is options.h's, the recording recording_loop.h's, the
// analysis report.h's.
#include <string>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/help_text.h"
#include "cli/pin_argument.h"
#include "cli/standard_output.h"
#include "cli/usage_error.h"
#include "protocols/protocol_list.h"
#include "pulse/pulse_scale.h"
#include "pulsecap/options.h"
#include "pulsecap/recording_loop.h"
#include "pulsecap/report.h"

int main(int argc, char** argv) {
  cli::guardStandardStreams();
  pulsecap::Options o;
  std::string error;
  if (!pulsecap::parseOptions(argc, argv, o, error)) return cli::usageError("pulsecap", error);
  switch (o.action) {
    case pulsecap::Options::Action::Version:
      return cli::printVersion("pulsecap");
    case pulsecap::Options::Action::Help:
      return cli::writeHelp("pulsecap", pulsecap::helpText()) ? cli::kExitOk : cli::kExitWriteFailed;
    case pulsecap::Options::Action::Analyze:
      return pulsecap::analyze(o.analyzeFile, o.svgFile);
    case pulsecap::Options::Action::Record:
      break;
  }
  // The receivers' windows, scaled as they scale theirs.
  for (const protocols::Protocol& p : protocols::protocols()) {
    pulse::SignalFormat scaled;
    if (!pulse::scaledByEnvironment(p.format, scaled, error)) {
      cli::diagnostic("pulsecap", "%s", error.c_str());
      return cli::kExitUsage;
    }
    o.listening.formats.push_back(scaled);
  }
  return pulsecap::record(cli::pinFromArgument(o.pinText.c_str(), "pulsecap", stderr), o.listening);
}
