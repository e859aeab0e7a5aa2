// Drives the built zuvsetup in a real terminal: a private tmux server (its own socket)
// runs the wizard in a window of a chosen size; keys go in with send-keys and the screen
// comes back with capture-pane. Waits poll the screen instead of sleeping blindly.
#pragma once

#include <initializer_list>
#include <string>

namespace zuv::test {

struct WizardTerminalOptions {
  WizardTerminalOptions(int columns = 80, int rows = 24, int uid = -1, int gid = -1)
      : columns(columns), rows(rows), uid(uid), gid(gid) {}

  int columns = 80;
  int rows = 24;
  // Run the wizard as this uid and gid instead of root (-1: stay root).
  int uid = -1;
  int gid = -1;
  // Standard input of the wizard from this file instead of the terminal ("" for none).
  std::string input;
  // The wizard's standard output goes to the terminal through a pipe, whose reader (a
  // cat of its own, readerPid()) a test may end.
  bool outputThroughPipe = false;
  // After the wizard ends, the terminal shows "TERMINAL-ECHO=echo" or "=-echo".
  bool showEcho = false;
};

class WizardTerminal {
 public:
  explicit WizardTerminal(const WizardTerminalOptions& options = {});
  // Ends the tmux server and whatever still runs in it.
  ~WizardTerminal();
  WizardTerminal(const WizardTerminal&) = delete;
  WizardTerminal& operator=(const WizardTerminal&) = delete;

  // Sends named keys (tmux key names: Tab, Enter, Space, Up, Down, BSpace, C-c).
  void keys(std::initializer_list<const char*> names);
  void key(const char* name, int times = 1);
  // Types `text` literally.
  void type(const std::string& text);

  // The visible screen, one line per row; `joined`: lines the terminal wrapped are put
  // back together.
  std::string screen(bool joined = false) const;
  // Waits until the screen shows `text` (true) or `timeoutMs` passes (false).
  bool waitFor(const std::string& text, int timeoutMs = 15000) const;
  // Waits until the screen no longer shows `text`.
  bool waitForGone(const std::string& text, int timeoutMs = 15000) const;
  // Waits for the wizard to end and answers its exit status, or -1 on timeout.
  int waitForExit(int timeoutMs = 15000) const;

  // Row and column of the first place the screen shows `text`; -1, -1 when it does not.
  std::pair<int, int> find(const std::string& text) const;

  // Resizes the tmux window (the wizard gets SIGWINCH).
  void resize(int columns, int rows);
  // Pid of the wizard process (0 before it wrote it).
  int wizardPid() const;
  // Pid of the reader of the wizard's output pipe (outputThroughPipe), 0 when none.
  int readerPid() const;

 private:
  std::string socketName;
};

// Processor time (user + system, in clock ticks) that process `pid` has used so far.
long processorTicks(int pid);

}  // namespace zuv::test
