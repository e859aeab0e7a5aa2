// The widgets on a real terminal: the showcase program runs in a tmux pane of 80 x 24,
// the test types into it with tmux and reads the pane back, then checks what the
// program reports it was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class TmuxPane {
 public:
  TmuxPane() {
    char dir[] = "/tmp/zuv-tui-e2e-XXXXXX";
    if (mkdtemp(dir) != nullptr) this->dir = dir;
  }
  ~TmuxPane() {
    run("kill-server");
    if (!dir.empty()) {
      std::remove(resultPath().c_str());
      std::remove((dir + "/sock").c_str());
      rmdir(dir.c_str());
    }
  }

  std::string resultPath() const { return dir + "/result"; }

  // Runs one tmux command on this pane's private server; answers its output.
  std::string run(const std::string& args) {
    const std::string command = "tmux -S '" + dir + "/sock' " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    return output;
  }

  bool start(const std::string& program) {
    run("new-session -d -x 80 -y 24 \"'" + program + "' '" + resultPath() + "'\"");
    return waitFor("Widget showcase");
  }

  std::vector<std::string> lines() {
    std::vector<std::string> rows;
    std::istringstream in(run("capture-pane -p"));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }

  // Waits (up to 10 s) until the pane shows `text`.
  bool waitFor(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (run("capture-pane -p").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits (up to 10 s) for the program's result file and answers its contents.
  std::string waitForResult() {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(resultPath());
      std::stringstream contents;
      contents << in.rdbuf();
      if (contents.str().find("selected=") != std::string::npos) return contents.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

 private:
  std::string dir;
};

// The line of the pane that contains `text`, or an empty one.
std::string lineWith(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return row;
  return "";
}

TEST(ShowcaseTest, WidgetsAppearWhereTheyArePlaced) {
  TmuxPane pane;
  ASSERT_TRUE(pane.start(ZUV_TUI_SHOWCASE));
  const std::vector<std::string> rows = pane.lines();
  ASSERT_EQ(rows.size(), 24u);
  // The 20 x 70 window is centred: rows 2 to 21, columns 5 to 74.
  const std::string title = rows[3];
  EXPECT_EQ(title.find("Widget showcase"), 5u + (70 - 15) / 2) << title;
  EXPECT_EQ(rows[6].find("Name:"), 8u) << rows[6];
  EXPECT_EQ(rows[7].find("Password:"), 8u) << rows[7];
  EXPECT_EQ(rows[9].substr(8, 11), "[x] POP3   ");
  EXPECT_EQ(rows[10].substr(8, 11), "[ ] IMAP   ");
  EXPECT_EQ(rows[11].substr(8, 11), "[x] WebMail");
  EXPECT_EQ(rows[9].substr(35, 6), "$ all ");
  EXPECT_EQ(rows[10].substr(35, 6), "  eth0");
  // The justified text: the first line is spread to the label's full 40 columns.
  EXPECT_EQ(rows[13].substr(8, 4), "Type");
  EXPECT_NE(rows[13][47], ' ') << rows[13];
  EXPECT_EQ(rows[18].find("OK"), 27u) << rows[18];
  EXPECT_EQ(rows[18].find("Exit"), 46u) << rows[18];
  pane.run("send-keys C-q");
  EXPECT_NE(pane.waitForResult(), "");
}

TEST(ShowcaseTest, KeysFromTheTerminalEditTheWidgets) {
  TmuxPane pane;
  ASSERT_TRUE(pane.start(ZUV_TUI_SHOWCASE));
  pane.run("send-keys -l 'hello world'");
  pane.run("send-keys BSpace BSpace");
  ASSERT_TRUE(pane.waitFor("hello wor "));
  pane.run("send-keys Tab");
  pane.run("send-keys -l 's3cret!'");
  ASSERT_TRUE(pane.waitFor("*******"));
  EXPECT_EQ(lineWith(pane.lines(), "s3cret"), "");  // the password never shows
  pane.run("send-keys Tab Down Space Up Space");
  ASSERT_TRUE(pane.waitFor("[x] IMAP"));
  ASSERT_TRUE(pane.waitFor("[ ] POP3"));
  pane.run("send-keys Tab Down Down");
  ASSERT_TRUE(pane.waitFor("$ eth0"));
  pane.run("send-keys C-q");
  EXPECT_EQ(pane.waitForResult(), "name=hello wor\npassword=s3cret!\nchecked=011\nselected=1\n");
}

}  // namespace
