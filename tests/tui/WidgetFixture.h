// The fixture the widget tests share: a curses terminal of their own, the root window
// over stdscr and, for tests that want one, a screen window to put widgets on. The
// fixture owns all three and ends them in reverse order after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tui/CursesTerminal.h"
#include "tui/Window.h"

namespace zuv::test {

class WidgetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(term.ok());
    root = std::make_unique<Window>(stdscr, nullptr);
  }
  void TearDown() override {
    screen.reset();
    root.reset();
  }

  // Creates `screen`, height x width at (y, x) of the root window.
  void openScreen(int y, int x, int height, int width) {
    screen = std::make_unique<Window>(root.get(), y, x, height, width);
    screen->create();
  }

  CursesTerminal term;
  std::unique_ptr<Window> root;
  std::unique_ptr<Window> screen;
};

}  // namespace zuv::test
