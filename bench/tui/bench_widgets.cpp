// How long the wizard's widgets take: counting and drawing an explanatory text of a
// screen, and editing a text field key by key. Curses runs on a pseudo-terminal of its
// own, so the benchmark needs no terminal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui/CursesTerminal.h"
#include "tui/FormatLabel.h"
#include "tui/TextField.h"

namespace {

const char kText[] =
    "The wizard now applies your settings: it stops the mail server, sets the "
    "administrator password, turns the administration interface on, starts the server "
    "again and configures the primary domain, its aliases, the listening interfaces and "
    "ports of every service, the networks allowed to relay and, when asked to, the "
    "sendmail wrapper. This may take a minute. Press OK to go on or Back to change "
    "anything you entered on the screens before.";

Window* root = nullptr;

bool startCurses() {
  // Kept for the whole run: curses works on this screen until the process ends.
  static zuv::test::CursesTerminal* terminal = new zuv::test::CursesTerminal(40, 100);
  if (!terminal->ok()) return false;
  root = new Window(stdscr, nullptr);
  return true;
}

void BM_CountLinesJustified(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(FormatLabel::countLines(kText, width, 2));
  // The text counted per second, in MiB.
  state.counters["text_MiB"] = benchmark::Counter(sizeof kText / (1024.0 * 1024.0),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CountLinesJustified)->Arg(20)->Arg(66);

void BM_DrawJustifiedLabel(benchmark::State& state) {
  FormatLabel label(kText, 2, 2, root, 66, 2);
  for (auto _ : state) label.draw();
}
BENCHMARK(BM_DrawJustifiedLabel);

void BM_BuildAndDeleteLabel(benchmark::State& state) {
  for (auto _ : state) {
    FormatLabel label(kText, 2, 2, root, 66, 2);
    benchmark::DoNotOptimize(label.getWin());
  }
}
BENCHMARK(BM_BuildAndDeleteLabel);

void BM_TextFieldKey(benchmark::State& state) {
  TextField field(root, 1, 1, 250, 30, 1);
  int n = 0;
  for (auto _ : state) {
    // Type up to 200 characters, then delete them again: scrolling and plain appends.
    field.handleKey(n < 200 ? 'x' : KEY_BACKSPACE);
    n = (n + 1) % 400;
  }
}
BENCHMARK(BM_TextFieldKey);

}  // namespace

int main(int argc, char** argv) {
  if (!startCurses()) {
    fprintf(stderr, "cannot start curses on a pseudo-terminal\n");
    return 1;
  }
  std::printf("The wizard's widgets on a pseudo-terminal, per operation (Time: elapsed, CPU: "
              "processor time of this thread, each with its unit; text_MiB: the text counted, in "
              "MiB per second): counting the lines of a screen's text at widths 20 and 66, "
              "drawing it, making and deleting its label, one key typed into a text field. The "
              "benchmark library prints its own notes first; a warning that it \"was built as "
              "DEBUG\" is about that library, not about the widgets.\n");
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
