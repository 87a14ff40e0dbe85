// thermowatch: listens for temperature-probe frames on one GPIO pin, prints a
// report for each good frame, hands the reading to a PHP script, pauses three
// seconds and listens again, for ever.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "cli/diagnostic.h"
#include "cli/environment_help.h"
#include "cli/exit_status.h"
#include "cli/formatted.h"
#include "cli/help_text.h"
#include "cli/pin_argument.h"
#include "cli/setup_failure.h"
#include "cli/standard_output.h"
#include "gpio/board.h"
#include "protocols/probe.h"
#include "protocols/protocol_list.h"
#include "pulse/pulse_scale.h"
#include "thermowatch/hangup.h"
#include "thermowatch/held_output.h"
#include "thermowatch/mqtt_settings.h"
#include "thermowatch/php_command.h"
#include "thermowatch/pin_setting.h"
#include "thermowatch/printable_text.h"
#include "thermowatch/receive.h"
#include "thermowatch/report.h"
#include "thermowatch/script_runner.h"
#include "thermowatch/service_notify.h"
#include "thermowatch/stop_signals.h"
#ifdef RADIO433_HAVE_MQTT
#include "thermowatch/mqtt_publisher.h"
#endif

namespace {

constexpr int kExitOutputFailed = cli::kExitWriteFailed;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kPauseMillis = 3000;
// At a replay's end: readings were heard, and no run of the script for
// them ended well (php never started, or every run failed or ran past its
// limit). A live receiver has no end to say it at.
constexpr int kExitScriptNeverRan = 3;

// Readings handed to the script so far, and whether a run of it ended with
// status 0.
unsigned long readingsHanded = 0;
bool scriptRanWell = false;

int pin = 0;

#ifdef RADIO433_HAVE_MQTT
// The MQTT connection, when THERMOWATCH_MQTT asks for one. A stop signal
// gives its queue a bounded chance to go out: the handler wakes a thread of
// its own for that, which then ends thermowatch by the same signal.
// It lives as long as the process: at the end its network thread may still
// be trying to reach a broker, and is left to end with the process.
thermowatch::MqttPublisher* mqtt = nullptr;
int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

void stopBySignal(int sig) {
  thermowatch::passSignalToScript(sig);
  if (stopSignal == 0) {
    stopSignal = sig;
    const ssize_t written = write(stopPipe[1], "s", 1);
    (void)written;
  }
}

void stopper() {
  char c;
  while (read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
  }
  // A lost line or the replay's end, stopping first, decides how the
  // process ends: its exit status, not the signal's.
  thermowatch::endScriptAtStop();  // the script's group, before the queue's last chance
  if (!mqtt->stop()) return;
  thermowatch::sayPendingAtStop();
  const int sig = stopSignal;
  thermowatch::sayStopSignal(sig);
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

// Starts the connection and the stopper on threads that never take a stop
// signal, so that the main thread, which holds them while it starts php,
// is the one that handles them.
void startMqtt(const thermowatch::MqttSettings& settings) {
  sigset_t stops, old;
  thermowatch::stopSignals(stops);
  sigaddset(&stops, SIGHUP);  // noted by the main thread too: its network waits are not cut
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  std::string error;
  // The stopper first: without it a stop signal could not give the queue
  // its chance. A thread that cannot be made (a memory limit) leaves
  // thermowatch listening without MQTT, as a library that cannot start does.
  if (pipe2(stopPipe, O_CLOEXEC) != 0) {
    error = std::string("MQTT: cannot start: ") + std::strerror(errno);
  } else {
    try {
      std::thread(stopper).detach();
      mqtt = thermowatch::MqttPublisher::start(settings, error).release();
    } catch (const std::system_error& e) {
      error = std::string("MQTT: cannot start a thread: ") + std::strerror(e.code().value());
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!mqtt) {
    cli::diagnostic("thermowatch", "%s; readings are not published, listening goes on", error.c_str());
    return;
  }
  sigset_t stopSet;
  thermowatch::stopSignals(stopSet);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&stopSet, sig) != 1) continue;
    struct sigaction now {}, before {};
    sigaction(sig, nullptr, &before);
    if (before.sa_handler != SIG_DFL) continue;  // ignored (nohup) stays ignored
    now.sa_handler = stopBySignal;
    sigemptyset(&now.sa_mask);
    sigaction(sig, &now, nullptr);
  }
}

// Stops the connection; a stop signal that came first ends the process
// itself, by that signal, once its stop is done: this thread then waits.
void stopMqtt() {
  if (mqtt && !mqtt->stop())
    for (;;) pause();
}

std::int64_t wallNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
#else
void stopMqtt() {}
#endif

// The variables thermowatch itself reads; the MQTT settings, the GPIO
// layer's and PULSE_SCALE follow them in --help and the manual page.
const cli::EnvironmentTable& ownVariables() {
  static const std::string timeout = cli::formatted(
      "seconds php may run for one reading (default %u, 0 for no limit); past it, php's process group (php "
      "and what it started, but for what left the group by setsid) is stopped (SIGTERM, then SIGKILL), it is "
      "said on standard error, and listening goes on",
      thermowatch::kDefaultScriptSeconds);
  static const cli::EnvironmentTable table = {
      {"THERMOWATCH_SCRIPT_TIMEOUT", "S", timeout.c_str()},
      {"PATH", "", "where php is looked for"},
      {"NOTIFY_SOCKET", "SOCKET",
       "set by systemd for Type=notify: READY=1 is sent there once the line is set up, and the watchdog fed; "
       "unset, nothing is sent"},
      {"WATCHDOG_USEC", "US", "the service's watchdog interval (over 2 s), set by systemd: fed every half of it"},
      {"WATCHDOG_PID", "PID", "the process the watchdog is for, set by systemd: fed only when it is this one"},
      {"THERMOWATCH_PIN", "PIN",
       "the service's pin, passed as PIN by the unit: when PIN is this setting, it must be a wiringPi pin in "
       "decimal (a BCM or GPIO name is refused, saying its wiringPi pin)"},
      {"STATE_DIRECTORY", "DIR",
       "set by systemd: the retained MQTT topics this receiver published are listed in DIR, so that what it "
       "published under an old name or prefix is removed"},
  };
  return table;
}

std::string usageText() {
  return cli::formatted(
      "Usage: thermowatch SCRIPT PIN\n"
      "   or: thermowatch --help | --version\n"
      "Listen for temperature-probe frames on wiringPi pin PIN. For each good\n"
      "frame, print the reading and run\n"
      "  php SCRIPT UPDATE_ENGINE_STATE CODE TEMPERATURE POSITIVE\n"
      "then pause three seconds and listen again, until stopped. php is found\n"
      "through PATH and started without a shell; SCRIPT may not begin with '-'\n"
      "and must be a file it can read. php's failures (a status other than 0, a\n"
      "signal) are said on standard error, at most one line a minute. php runs\n"
      "for a reading at most THERMOWATCH_SCRIPT_TIMEOUT seconds.\n"
      "\n"
      "Under a service manager (NOTIFY_SOCKET set, as systemd sets it for\n"
      "Type=notify), it says READY=1 once its line is set up, then feeds the\n"
      "watchdog (WATCHDOG_USEC, over 2 s) as it listens, also while the script\n"
      "runs, with a time limit or without. Without NOTIFY_SOCKET, nothing is sent.\n"
      "\n"
      "Signals: SIGTERM and SIGINT stop it, and the script's process group with\n"
      "it (the group gets SIGTERM at once, SIGKILL after a grace of 2 s), and so\n"
      "do SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,\n"
      "SIGSTKFLT and the real-time signals, which also say \"stopped by SIGNAME\"\n"
      "on standard error; it then ends by the signal. SIGUSR1, SIGUSR2, SIGXFSZ\n"
      "(a write past the file size limit then fails, and is said) and SIGPIPE\n"
      "are ignored. SIGHUP does not stop it: the settings are read at start\n"
      "only, so it is said on standard error that a restart applies changed\n"
      "ones, and listening goes on.\n"
      "\n"
      "A reader of standard output or error that stalls (stays open, reads\n"
      "nothing) never makes it wait: what the output cannot take is held, 64 KiB\n"
      "at most, and let out when it takes again; the script's output waits for\n"
      "room only while the reader takes some every tenth of a second. What does\n"
      "not fit is dropped (the script's output once the reader has taken nothing\n"
      "for a tenth of a second), said on standard error with the lines and bytes\n"
      "dropped, and listening goes on: a reader never lengthens the cycle.\n"
      "%s"
      "\n"
      "Exit status:\n"
      "  0    a replayed recording (GPIO_REPLAY) has played to its end\n"
      "  1    standard output could not be written, or the reader of standard\n"
      "       output or error stalled and what it could not take was dropped\n"
      "       (said on standard error, and listening went on), at the end of a\n"
      "       replay or --help\n"
      "  2    usage error (SCRIPT empty, beginning with '-' or not a readable\n"
      "       file included), or\n"
      "       THERMOWATCH_SCRIPT_TIMEOUT, a THERMOWATCH_MQTT setting, PULSE_SCALE,\n"
      "       GPIO_REPLAY, GPIO_REPLAY_CLOCK, GPIO_BACKEND or GPIO_TIMING unusable,\n"
      "       or PIN given by the service's THERMOWATCH_PIN and not a number\n"
      "  3    a replayed recording has played to its end, readings were heard,\n"
      "       and the script never ran successfully for them (php never\n"
      "       started, or every run failed or ran past its time limit; each\n"
      "       kind said on standard error as it came); 1 comes first\n"
      "  255  GPIO setup failed, or the GPIO line was lost while listening\n"
      "\n"
      "%s\n%s",
#ifdef RADIO433_HAVE_MQTT
      "",
#else
      "\nMQTT: not in this build (CMake found no libmosquitto): a THERMOWATCH_MQTT\n"
      "setting is a settings error.\n",
#endif
      cli::environmentHelp(cli::joined({ownVariables(), thermowatch::mqttVariables(), board::environmentVariables(),
                                        pulse::pulseScaleVariable()}))
          .c_str(),
      board::backendsHelp());
}

// A lost line cannot come back: say so and end, with the setup-failure
// status, so that the service manager restarts the receiver.
void lineLost(const std::string& why) {
  stopMqtt();
  thermowatch::drainHeldOutput();
  thermowatch::sayPendingAtStop();
  cli::diagnostic("thermowatch", "%s", why.c_str());
  thermowatch::drainHeldOutput();
  std::exit(cli::kExitGpioFailed);
}

void replayEnded() {
  stopMqtt();
  thermowatch::drainHeldOutput();
  const bool written = !thermowatch::outputFailed() && cli::closeStandardOutput("thermowatch") &&
                       !thermowatch::outputDropped();
  thermowatch::sayPendingAtStop();
  const bool scriptFailed = readingsHanded > 0 && !scriptRanWell;
  cli::diagnostic("thermowatch", "the replayed recording has ended");
  thermowatch::drainHeldOutput();
  // Standard error's own drops count as standard output's do: what was
  // meant to be said was not all said.
  const bool said = !thermowatch::errorDropped();
  std::exit(!written || !said ? kExitOutputFailed : scriptFailed ? kExitScriptNeverRan : cli::kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace thermowatch;

  cli::guardStandardStreams();
  // A reader of standard output that goes away must not end the receiver:
  // the write fails instead, is reported once, and listening goes on.
  signal(SIGPIPE, SIG_IGN);
  becomeScriptsReaper();

  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return cli::printVersion("thermowatch");
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    // The help is longer than stdio's buffer: writeHelp holds it whole.
    return cli::writeHelp("thermowatch", usageText()) ? cli::kExitOk : kExitOutputFailed;
  }
  if (argc != 3) {
    std::fprintf(stderr, "Usage: thermowatch SCRIPT PIN (try 'thermowatch --help')\n");
    return kExitUsage;
  }
  const std::string script = argv[1];
  if (script.empty()) {
    cli::diagnostic("thermowatch", "the script is empty: give the path of the PHP script");
    return kExitUsage;
  }
  if (script[0] == '-') {
    // php would read a leading '-' as one of its own options (-r runs code).
    cli::diagnostic("thermowatch",
                    "script '%s' begins with '-'; give a path php cannot take for an "
                    "option, such as './%s'",
                    printable(script).c_str(), printable(script).c_str());
    return kExitUsage;
  }
  std::string scriptError;
  if (!scriptReadable(script, scriptError)) {
    // A mistyped path would run php for every reading and store none.
    cli::diagnostic("thermowatch", "%s", scriptError.c_str());
    return kExitUsage;
  }
  const std::string prefix = commandPrefix(script);

  std::string pinError;
  if (!pinSettingUsable(argv[2], pinError)) {
    cli::diagnostic("thermowatch", "%s", pinError.c_str());
    return kExitUsage;
  }
  // From here on no reader that stalls makes it wait.
  holdOutputForStalledReaders();
  log("Demarrage du programme");
  pin = cli::pinFromArgument(argv[2], "thermowatch", stderr);

  unsigned scriptSeconds = 0;
  std::string settingError;
  if (!parseScriptTimeout(std::getenv("THERMOWATCH_SCRIPT_TIMEOUT"), scriptSeconds, settingError)) {
    cli::diagnostic("thermowatch", "%s", settingError.c_str());
    return kExitUsage;
  }

  MqttSettings mqttSettings;
  if (!readMqttSettings(mqttSettings, settingError)) {
    cli::diagnostic("thermowatch", "%s", settingError.c_str());
    return kExitUsage;
  }
#ifndef RADIO433_HAVE_MQTT
  if (mqttSettings.enabled) {
    cli::diagnostic("thermowatch", "THERMOWATCH_MQTT: this build has no MQTT support (libmosquitto)");
    return kExitUsage;
  }
#endif

  pulse::SignalFormat frame;
  std::string scaleError;
  if (!pulse::scaledByEnvironment(protocols::kProbeFrame, frame, scaleError)) {
    cli::diagnostic("thermowatch", "%s", scaleError.c_str());
    return kExitUsage;
  }

  if (board::wiringPiSetup() == -1 || board::pinMode(pin, board::INPUT) == -1) {
    const bool badSetting = board::setupError() == board::SetupError::BadSetting;
    if (!badSetting) log("Librairie Wiring PI introuvable, veuillez lier cette librairie...");
    return cli::setupFailed("thermowatch", badSetting, board::setupErrorMessage());
  }
  board::onReplayEnd(replayEnded);
  board::onLineLost(lineLost);
#ifdef RADIO433_HAVE_MQTT
  if (mqttSettings.enabled) startMqtt(mqttSettings);
#endif
  handleStopSignals();  // where MQTT's own stop does not
  keepRunningAtHangup();
  log("Pin GPIO configure en entree");
  log("Attente d'un signal du transmetteur ...");
  beginListening();
  notifyReady();  // the line is set up: the service is up

  // The other devices heard beside the probe go to MQTT alone.
  std::unique_ptr<DeviceFrames> devices;
#ifdef RADIO433_HAVE_MQTT
  if (mqtt && publishesAnyDevice(mqttSettings))
    devices = std::make_unique<DeviceFrames>(
        [](const protocols::DecodedFrame& heard) { mqtt->publish(heard, wallNanos()); });
#endif

  ScriptEnds scriptEnds(script);
  ScriptStarts scriptStarts;
  for (;;) {
    const std::optional<protocols::ProbeReading> reading = receiveProbeFrame(pin, frame, devices.get());
    if (!reading) {
      log("Aucune donnee...");
    } else {
#ifdef RADIO433_HAVE_MQTT
      if (mqtt)
        mqtt->publish(protocols::decodeFrame(*protocols::findProtocol("probe"), protocols::probeBits(*reading)),
                      wallNanos());
#endif
      printReading(*reading);
      const std::string command = commandText(prefix, *reading);
      log("Execution de la commande PHP...");
      log(command);
      std::string error;
      int scriptStatus = 0;
      ++readingsHanded;
      switch (runAndWait(phpArguments(script, *reading), scriptSeconds, error, scriptStatus)) {
        case ScriptRun::NotStarted:
          scriptStarts.note(error, board::micros());
          break;
        case ScriptRun::TimedOut:
          cli::diagnostic("thermowatch",
                          "script '%s' ran past its time limit of %u s "
                          "(THERMOWATCH_SCRIPT_TIMEOUT): its process group was stopped (what left the group, by setsid, is not "
                          "in it); listening goes on",
                          printable(script).c_str(), scriptSeconds);
          break;
        case ScriptRun::Ended:
          if (WIFEXITED(scriptStatus) && WEXITSTATUS(scriptStatus) == 0) scriptRanWell = true;
          scriptEnds.note(scriptStatus, board::micros());
          break;
      }
    }
    if (devices) {
      // The other devices are heard through the pause; the probe is not. A
      // script's run went unheard: no burst goes on across it.
      if (reading) devices->restart();
      listenForDevices(pin, *devices, kPauseMillis);
      continue;
    }
    // The pause, a second at a time, the watchdog fed between.
    for (unsigned left = kPauseMillis; left > 0;) {
      const unsigned step = static_cast<unsigned>(std::min<std::uint64_t>(left, waitStepMillis()));
      board::delay(step);
      left -= step;
      keepAlive();
    }
  }
}
