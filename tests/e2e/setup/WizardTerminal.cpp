/*
 * Runs the built zuvsetup inside a tmux server that each terminal owns, and drives it from the
 * test. The constructor builds one shell command. It records the wizard's pid (and, with a pipe,
 * the reader's pid) in fixed /tmp files, prints an exit mark followed by the wizard's status, then
 * sleeps so the pane stays readable. Keys go in through tmux send-keys, and the screen comes back
 * through capture-pane. Every wait polls that capture until a text appears, disappears or the exit
 * mark shows.
 */
#include "WizardTerminal.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/WizardWorld.h"

#ifndef ZUVSETUP_PROGRAM
#error "ZUVSETUP_PROGRAM must name the built zuvsetup"
#endif

namespace zuv::test {
namespace {

// These paths are shared by every terminal; the constructor unlinks them first, so the pids and
// status left by an earlier terminal are never read back.
constexpr const char* kPidFile = "/tmp/zuvsetup.pid";
constexpr const char* kReaderPidFile = "/tmp/zuvsetup-reader.pid";
constexpr const char* kStatusFile = "/tmp/zuvsetup.status";
// waitForExit finds this mark on the screen and reads the number after it; for example,
// "ZUVSETUP-EXIT=1" gives 1.
constexpr const char* kExitMark = "ZUVSETUP-EXIT=";

int tmux(const std::string& socket, std::vector<std::string> args, std::string* out = nullptr) {
  // "-f /dev/null" keeps any tmux configuration file from changing how the pane behaves.
  std::vector<std::string> argv = {"tmux", "-L", socket, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, out);
}

template <typename Done>
bool poll(int timeoutMs, Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is checked before the deadline, so one that already holds succeeds even with a
  // timeout of 0; the screen is captured at most every 25 ms.
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace

WizardTerminal::WizardTerminal(const WizardTerminalOptions& options) {
  // A server of its own for every terminal, so that one that is still shutting down
  // never takes the next session.
  static int terminals = 0;
  // The pid plus a counter gives each terminal its own socket; for example, the second terminal of
  // process 4711 uses "zuvwizard-4711-2".
  socketName = "zuvwizard-" + std::to_string(::getpid()) + "-" + std::to_string(++terminals);
  ::unlink(kPidFile);
  ::unlink(kReaderPidFile);
  ::unlink(kStatusFile);
  std::string program = ZUVSETUP_PROGRAM;
  std::string run = "exec " + program;
  // Only uid decides whether privileges are dropped; gid is passed to setpriv as it is, together
  // with cleared supplementary groups.
  if (options.uid >= 0) {
    run = "exec setpriv --reuid=" + std::to_string(options.uid) +
          " --regid=" + std::to_string(options.gid) + " --clear-groups " + program;
  }
  // The inner shell writes its pid and becomes the wizard; the outer one reports the exit
  // status and keeps the window open so the closing text can be read.
  if (!options.input.empty()) run += " <" + options.input;
  // Inside the single quotes, $$ expands in the inner shell, which then execs the wizard, so the
  // recorded pid is the wizard's own.
  std::string wizard = "sh -c 'echo $$ > " + std::string(kPidFile) + "; " + run + "'";
  std::string status = "$?";
  if (options.outputThroughPipe) {
    // The exit status of the wizard, not of the pipe's reader.
    wizard = "{ " + wizard + "; echo $? > " + kStatusFile + "; } | sh -c 'echo $$ > " +
             kReaderPidFile + "; exec cat'";
    // The outer shell expands this when it echoes the exit mark, which happens after the whole
    // pipe has ended.
    status = std::string("$(cat ") + kStatusFile + ")";
  }
  std::string after;
  if (options.showEcho) {
    // stty's flags are split one per line, grep -x keeps exactly "echo" or "-echo", and sed adds
    // the prefix.
    after = "; stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo | sed 's/^/TERMINAL-ECHO=/'";
  }
  // "exec sleep 300" keeps the pane alive after the wizard ends, so the closing text and the exit
  // mark can still be captured.
  std::string command = "cd " + std::string(kWorkDir) + " && " + wizard + "; echo " + kExitMark +
                        status + after + "; exec sleep 300";
  tmux(socketName, {"new-session", "-d", "-s", "wizard", "-x", std::to_string(options.columns),
                    "-y", std::to_string(options.rows), command});
}

WizardTerminal::~WizardTerminal() { tmux(socketName, {"kill-server"}); }

void WizardTerminal::keys(std::initializer_list<const char*> names) {
  std::vector<std::string> args = {"send-keys", "-t", "wizard"};
  for (const char* name : names) args.push_back(name);
  tmux(socketName, args);
}

void WizardTerminal::key(const char* name, int times) {
  std::vector<std::string> args = {"send-keys", "-t", "wizard"};
  for (int i = 0; i < times; ++i) args.push_back(name);
  tmux(socketName, args);
}

void WizardTerminal::type(const std::string& text) {
  tmux(socketName, {"send-keys", "-t", "wizard", "-l", text});
}

std::string WizardTerminal::screen(bool joined) const {
  std::string out;
  if (joined) {
    tmux(socketName, {"capture-pane", "-p", "-J", "-t", "wizard"}, &out);
  } else {
    tmux(socketName, {"capture-pane", "-p", "-t", "wizard"}, &out);
  }
  return out;
}

bool WizardTerminal::waitFor(const std::string& text, int timeoutMs) const {
  return poll(timeoutMs, [&] { return screen().find(text) != std::string::npos; });
}

bool WizardTerminal::waitForGone(const std::string& text, int timeoutMs) const {
  return poll(timeoutMs, [&] { return screen().find(text) == std::string::npos; });
}

int WizardTerminal::waitForExit(int timeoutMs) const {
  // Stays -1 when the mark never shows before the timeout; atoi stops at the first non-digit, so
  // text after the status is ignored.
  int status = -1;
  poll(timeoutMs, [&] {
    std::string shown = screen();
    std::size_t at = shown.find(kExitMark);
    if (at == std::string::npos) return false;
    status = std::atoi(shown.c_str() + at + std::string(kExitMark).size());
    return true;
  });
  return status;
}

std::pair<int, int> WizardTerminal::find(const std::string& text) const {
  std::istringstream lines(screen());
  int row = 0;
  // Rows count from 0 at the top of the captured screen; the column is a byte offset within that
  // line.
  for (std::string line; std::getline(lines, line); ++row) {
    std::size_t column = line.find(text);
    if (column != std::string::npos) return {row, static_cast<int>(column)};
  }
  return {-1, -1};
}

void WizardTerminal::resize(int columns, int rows) {
  tmux(socketName, {"resize-window", "-t", "wizard", "-x", std::to_string(columns), "-y",
                    std::to_string(rows)});
}

int WizardTerminal::wizardPid() const { return std::atoi(readFile(kPidFile).c_str()); }

int WizardTerminal::readerPid() const { return std::atoi(readFile(kReaderPidFile).c_str()); }

long processorTicks(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself contain spaces or ')', so the last ')'
  // marks its end; skipping ") " makes the first field read the state, field 3.
  std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long user = 0;
  long system = 0;
  // After the command name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::atol(field.c_str());
    if (index == 15) {
      system = std::atol(field.c_str());
      break;
    }
  }
  return user + system;
}

}  // namespace zuv::test
