// How long the wizard's widgets take: counting and drawing an explanatory text of a
// screen, and editing a text field key by key, each beside what a person at the terminal
// waits for. Google Benchmark times them; the figures are printed in the words of the other
// benchmarks. Curses runs on a pseudo-terminal of its own, so the benchmark needs no
// terminal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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

// Takes the runs of the benchmarks instead of the library's console reporter: the figures
// are printed afterwards in the words of the other benchmarks, without the library's table
// and its notes on the machine (bench.sh prints the load) and on its own build (a warning
// that the library "was built as DEBUG" is about the system's copy of that library, not
// about the code it times, which this Release build compiles).
class Figures : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  // Elapsed seconds per operation, or a negative number when the benchmark did not run.
  double each(const std::string& name) const {
    auto found = seconds.find(name);
    return found != seconds.end() ? found->second : -1.0;
  }

 private:
  std::map<std::string, double> seconds;
};

// One line of figures: how many per second, how long each, and what that is compared with.
void printFigure(const char* what, double each, const char* comparedWith, double budget) {
  if (each <= 0) {
    std::printf("  %-52s not measured\n", what);
    return;
  }
  std::printf("  %-52s %9.0f per second, %7.2f us each", what, 1.0 / each, each * 1e6);
  if (budget > 0) std::printf(" = %.3f%% of %s", 100.0 * each / budget, comparedWith);
  std::printf("\n");
}

// What a person at the terminal waits for: one frame of a 60 Hz screen, and the time between
// two keys of a key held down (a repeat of 30 keys per second).
constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kKeyRepeatSeconds = 1.0 / 30;

}  // namespace

int main(int argc, char** argv) {
  if (!startCurses()) {
    fprintf(stderr, "cannot start curses on a pseudo-terminal\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Figures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();

  std::printf(
      "The wizard's widgets on a pseudo-terminal of 100 columns and 40 rows, one thread: each\n"
      "operation repeated for about half a second, elapsed time, beside what a person at the\n"
      "terminal waits for. The text is the %zu bytes of a wizard screen's explanation.\n",
      sizeof kText - 1);
  const double count20 = figures.each("BM_CountLinesJustified/20");
  const double count66 = figures.each("BM_CountLinesJustified/66");
  printFigure("counting the lines of the text, 20 columns wide", count20, "", 0);
  printFigure("counting the lines of the text, 66 columns wide", count66, "", 0);
  if (count20 > 0 && count66 > 0) {
    std::printf("  (%.0f and %.0f MiB of text per second)\n",
                sizeof kText / (1024.0 * 1024.0) / count20,
                sizeof kText / (1024.0 * 1024.0) / count66);
  }
  printFigure("drawing the text as a justified label, 66 columns",
              figures.each("BM_DrawJustifiedLabel"), "a 60 Hz frame (16.7 ms)", kFrameSeconds);
  printFigure("making and deleting that label", figures.each("BM_BuildAndDeleteLabel"),
              "a 60 Hz frame (16.7 ms)", kFrameSeconds);
  printFigure("one key typed into a text field (or deleted)", figures.each("BM_TextFieldKey"),
              "the 33 ms between two repeated keys", kKeyRepeatSeconds);
  return 0;
}
