// The manual pages as man shows them: each renders without a warning; the page of each
// daemon holds every option of the daemon's usage text and lists every key of its
// properties class with the key's default, and no key the class does not have, and quotes
// each message of a failed start and the answers to bad requests as the daemon gives them;
// and zuvane-filters.conf(5) describes every key of each daemon with its default. The keys
// and defaults are those of the code's own tables (DKSProperties, DKProperties,
// MilterProperties), the options those of the usage text the program prints, the messages
// and answers those that the program writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKSProperties.h"
#include "milter/MilterProperties.h"
#include "support/CommandRunner.h"
#include "support/DaemonProcess.h"
#include "support/TestFiles.h"

namespace {

constexpr const char* kConfigurationPage = "zuvane-filters.conf.5";

// Each daemon with its program, its page and the key table of its properties class.
struct Daemon {
  const char* name;
  const char* program;
  const char* const* keys;      // ends with a null entry
  const char* const* defaults;  // parallel to keys; null or "" where there is no default
  const char* requiredKeys;     // the keys without a default, as a configuration gives them
  const char* command;          // the word of its message request
};

// The required keys listen on an address that is not this host's (TEST-NET-1): a start that
// gets past its expected failure fails at the bind instead of serving.
const Daemon kDaemons[] = {
    {"zuvdksd", ZUVDKSD_PROGRAM, DKSProperties::attributes, DKSProperties::defaults,
     "bindIp \"192.0.2.1\"\nbindPort 1\nprivateKeyPath \"/nonexistent.key\"\nselector \"mail\"\n",
     "SIGN"},
    {"zuvdkd", ZUVDKD_PROGRAM, DKProperties::attributes, DKProperties::defaults,
     "bindIp \"192.0.2.1\"\nbindPort 1\n", "VERI"},
    {"zuvmilter", ZUVMILTER_PROGRAM, MilterProperties::attributes, MilterProperties::defaults,
     "bindIp \"192.0.2.1\"\nbindPort 1\n", "VERI"},
};

// How gtest names a daemon in its messages.
void PrintTo(const Daemon& daemon, std::ostream* out) { *out << daemon.name; }

std::string pagePath(const std::string& page) { return std::string(ZUV_MAN_DIR) + "/" + page; }

std::vector<std::string> pages() {
  std::vector<std::string> names;
  std::istringstream list(ZUV_MAN_PAGES);
  std::string name;
  while (list >> name) names.push_back(name);
  return names;
}

// man -l of the page as a reader at a terminal of 80 columns sees it: UTF-8, no
// preprocessors (the pages need none), the warnings of the macros on.
zuv::test::CommandResult runMan(const std::string& page) {
  return zuv::test::runCommand({"env", "-u", "MAN_KEEP_FORMATTING", "-u", "MANPAGER", "-u", "PAGER",
                                "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80", "man", "--warnings",
                                "-E", "UTF-8", "-l", pagePath(page)});
}

// The text a reader sees: overstrikes taken out, the hyphens and minus signs of UTF-8 as
// ASCII hyphens.
std::string plain(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && text[i + 1] == '\b') {
      ++i;  // the character before a backspace is drawn over by the one after it
      continue;
    }
    out += text[i];
  }
  for (const char* dash : {"\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x88\x92"}) {
    for (size_t at = out.find(dash); at != std::string::npos; at = out.find(dash, at)) {
      out.replace(at, 3, "-");
    }
  }
  return out;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> renderedLines(const std::string& page) {
  return linesOf(plain(runMan(page).out));
}

bool isHeading(const std::string& line) {
  return !line.empty() && std::isupper(static_cast<unsigned char>(line[0]));
}

// The lines of the sections whose heading `accept` takes.
template <class Accept>
std::vector<std::string> sections(const std::vector<std::string>& lines, Accept accept) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : lines) {
    if (isHeading(line)) {
      inside = accept(line);
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& name) {
  return sections(lines, [&](const std::string& heading) { return heading == name; });
}

// The tagged paragraphs of `lines` (man's .TP at the page's left margin of 7 columns): the
// tag and the text of its paragraph, blanks collapsed. A tag line begins at the margin with
// a word that `tag` matches, alone on its line or with the paragraph's text beginning at
// `bodyColumn` (the margin and the indent of the .TP).
std::map<std::string, std::string> tagged(const std::vector<std::string>& lines,
                                          const std::string& tag, size_t bodyColumn) {
  std::map<std::string, std::string> paragraphs;
  const std::regex tagLine("^ {7}(" + tag + ")(?:( +)(\\S.*))?$");
  std::string current;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, tagLine) &&
        (!match[3].matched ||
         static_cast<size_t>(7 + match[1].length() + match[2].length()) == bodyColumn)) {
      current = match[1];
      paragraphs[current] = match[3];
      continue;
    }
    if (current.empty()) continue;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (indent <= 7) {  // back at the margin: the paragraph has ended
      current.clear();
      continue;
    }
    std::string& text = paragraphs[current];
    text += (text.empty() ? "" : " ") + line.substr(indent);
  }
  for (auto& entry : paragraphs) {
    entry.second = std::regex_replace(entry.second, std::regex(" +"), " ");
  }
  return paragraphs;
}

// The options of a daemon's page (.TP), by their letter: "-c" of the tag "-c path".
std::map<std::string, std::string> optionsOf(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> options;
  for (const auto& [tag, text] : tagged(lines, "-[A-Za-z](?: [a-z]+)?", 14)) {
    options[tag.substr(0, 2)] = text;
  }
  return options;
}

// The key lists of the daemons' pages (.TP 22) and of the configuration page (.TP).
std::map<std::string, std::string> keyList(const std::vector<std::string>& lines) {
  return tagged(lines, "[A-Za-z]+", 7 + 22);
}
std::map<std::string, std::string> keyDescriptions(const std::vector<std::string>& lines) {
  return tagged(lines, "[A-Za-z]+", 7 + 7);
}

// The keys that the configuration page describes, in its sections "KEYS ...".
std::map<std::string, std::string> configurationKeys() {
  return keyDescriptions(
      sections(renderedLines(kConfigurationPage),
               [](const std::string& heading) { return heading.rfind("KEYS", 0) == 0; }));
}

// A default as it stands in a configuration file: a number bare, a text in quotes.
std::string written(const char* value) {
  const std::string text = value != nullptr ? value : "";
  if (text.empty()) return "";
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return text;
  }
  return "\"" + text + "\"";
}

std::set<std::string> keysOf(const Daemon& daemon) {
  std::set<std::string> keys;
  for (unsigned id = 0; daemon.keys[id] != nullptr; ++id) keys.insert(daemon.keys[id]);
  return keys;
}

class EveryPage : public testing::TestWithParam<std::string> {};

TEST_P(EveryPage, RendersWithoutAWarning) {
  const zuv::test::CommandResult man = runMan(GetParam());
  EXPECT_EQ(man.exitStatus, 0) << man.err;
  EXPECT_EQ(man.err, "");
  EXPECT_NE(man.out.find("NAME"), std::string::npos) << man.out;
  const zuv::test::CommandResult groff =
      zuv::test::runCommand({"groff", "-man", "-ww", "-z", pagePath(GetParam())});
  EXPECT_EQ(groff.exitStatus, 0) << groff.err;
  EXPECT_EQ(groff.err, "");
}

INSTANTIATE_TEST_SUITE_P(ManPages, EveryPage, testing::ValuesIn(pages()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return std::regex_replace(info.param, std::regex("[^A-Za-z0-9]"), "_");
                         });

class EachDaemon : public testing::TestWithParam<Daemon> {};

TEST_P(EachDaemon, PageHoldsEveryOptionOfTheUsageText) {
  const Daemon& daemon = GetParam();
  // An option letter without a meaning prints the usage text.
  const zuv::test::CommandResult usage = zuv::test::runCommand({daemon.program, "-?"});
  ASSERT_EQ(usage.exitStatus, 0) << usage.err;
  std::set<std::string> options;
  const std::regex optionLine("^ +(-[A-Za-z])\\b.*");
  for (const std::string& line : linesOf(usage.out)) {
    std::smatch match;
    if (std::regex_match(line, match, optionLine)) options.insert(match[1]);
  }
  ASSERT_GE(options.size(), 6u) << usage.out;

  std::set<std::string> documented;
  for (const auto& [tag, text] :
       optionsOf(section(renderedLines(std::string(daemon.name) + ".8"), "OPTIONS"))) {
    documented.insert(tag);
    EXPECT_NE(text, "") << tag;
  }
  EXPECT_EQ(documented, options) << "the options of the page and of the usage text:\n" << usage.out;
}

TEST_P(EachDaemon, PageListsEveryKeyWithItsDefault) {
  const Daemon& daemon = GetParam();
  const std::map<std::string, std::string> listed =
      keyList(section(renderedLines(std::string(daemon.name) + ".8"), "CONFIGURATION"));
  std::set<std::string> names;
  for (const auto& entry : listed) names.insert(entry.first);
  EXPECT_EQ(names, keysOf(daemon));
  for (unsigned id = 0; daemon.keys[id] != nullptr; ++id) {
    const std::string key = daemon.keys[id];
    SCOPED_TRACE(key);
    auto entry = listed.find(key);
    ASSERT_NE(entry, listed.end());
    // Each entry begins with the default as the file would hold it.
    const std::string value = written(daemon.defaults[id]);
    const std::string expected = (value.empty() ? std::string("no default") : value) + ":";
    EXPECT_EQ(entry->second.rfind(expected, 0), 0u) << entry->second;
  }
}

TEST_P(EachDaemon, ConfigurationPageDescribesEveryKeyWithItsDefault) {
  const Daemon& daemon = GetParam();
  const std::map<std::string, std::string> described = configurationKeys();
  for (unsigned id = 0; daemon.keys[id] != nullptr; ++id) {
    const std::string key = daemon.keys[id];
    SCOPED_TRACE(key);
    auto entry = described.find(key);
    ASSERT_NE(entry, described.end());
    const std::string value = written(daemon.defaults[id]);
    if (value.empty()) {
      EXPECT_NE(entry->second.find("No default"), std::string::npos) << entry->second;
    } else {
      // The default is told after "Default:", which names each daemon's where they differ.
      const size_t told = entry->second.find("Default:");
      ASSERT_NE(told, std::string::npos) << entry->second;
      EXPECT_TRUE(std::regex_search(
          entry->second.substr(told),
          std::regex("(^|[ (])" + std::regex_replace(value, std::regex("[.]"), "\\.") +
                     "([ .,;)]|$)")))
          << "no " << value << " in: " << entry->second;
    }
  }
}

// A start that fails: the run-as user and group, what stands at the configuration path, and
// the values of the run with the words the page writes for them ("@" is the run's folder).
struct FailedStart {
  enum Config { kFile, kMissing, kFolder, kFifo };
  const char* what;
  const char* user;
  const char* group;
  Config config;
  std::string entries;  // before the daemon's required keys, so that they count first
  std::vector<std::pair<std::string, std::string>> words;
};

// The text of a section with its lines joined and its blanks collapsed.
std::string sectionText(const std::vector<std::string>& lines, const std::string& name) {
  std::string text;
  for (const std::string& line : section(lines, name)) text += " " + line;
  return std::regex_replace(text, std::regex(" +"), " ");
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_P(EachDaemon, PageQuotesTheMessagesOfAFailedStartAsTheDaemonPrintsThem) {
  const Daemon& daemon = GetParam();
  // Started by another user, a daemon goes on after an unknown run-as user or group.
  if (geteuid() != 0) GTEST_SKIP() << "the failed starts are those of a start by root";
  const std::string startUp =
      sectionText(renderedLines(std::string(daemon.name) + ".8"), "START-UP");
  ASSERT_NE(startUp, "");
  const zuv::test::TempDir dir;
  const std::string& folder = dir.path();
  const std::string logFifo = dir.file("log.fifo");
  ASSERT_EQ(mkfifo(logFifo.c_str(), 0600), 0);

  const std::vector<FailedStart> starts = {
      {"unknown user",
       "zuv-no-such-user",
       "root",
       FailedStart::kFile,
       "",
       {{"zuv-no-such-user", "user"}}},
      {"unknown group",
       "root",
       "zuv-no-such-group",
       FailedStart::kFile,
       "",
       {{"zuv-no-such-group", "group"}}},
      // The system's reason stands as "reason" in the page.
      {"missing file",
       "root",
       "root",
       FailedStart::kMissing,
       "",
       {{"No such file or directory", "reason"}}},
      {"folder", "root", "root", FailedStart::kFolder, "", {}},
      {"FIFO", "root", "root", FailedStart::kFifo, "", {}},
      {"unknown key",
       "root",
       "root",
       FailedStart::kFile,
       "selecter \"mail\"\n",
       {{"selecter", "name"}}},
      {"overlong comment",
       "root",
       "root",
       FailedStart::kFile,
       "# " + std::string(16390, 'x') + "\n",
       {}},
      {"syntax error", "root", "root", FailedStart::kFile, "logLevel = 1\n", {}},
      {"value out of range", "root", "root", FailedStart::kFile, "bindPort 70000\n", {}},
      {"log file a FIFO",
       "root",
       "root",
       FailedStart::kFile,
       "logType \"file\"\nlogFile \"@/log.fifo\"\n",
       {{logFifo, "path"}}},
      {"port not bound",
       "root",
       "root",
       FailedStart::kFile,
       "",
       {{"192.0.2.1:1", "address:port"}, {"Cannot assign requested address", "reason"}}},
  };
  int number = 0;
  for (const FailedStart& start : starts) {
    SCOPED_TRACE(start.what);
    const std::string config = dir.file(std::to_string(++number) + ".conf");
    switch (start.config) {
      case FailedStart::kFile:
        ASSERT_TRUE(zuv::test::writeFile(
            config, replaceAll(start.entries, "@", folder) + daemon.requiredKeys));
        break;
      case FailedStart::kFolder:
        ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
        break;
      case FailedStart::kFifo:
        ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
        break;
      case FailedStart::kMissing:
        break;
    }
    const zuv::test::CommandResult run = zuv::test::runCommand(
        {daemon.program, "-f", "-u", start.user, "-g", start.group, "-c", config});
    EXPECT_EQ(run.exitStatus, 255) << run.err;
    const std::vector<std::string> lines = linesOf(run.err);
    EXPECT_FALSE(lines.empty());
    // Each line, in the page's words, is quoted in START-UP, after the line before it.
    size_t after = 0;
    for (const std::string& line : lines) {
      const std::string prefix = std::string(daemon.name) + ": ";
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      std::string text = replaceAll(line.substr(prefix.size()), config, "path");
      for (const auto& [value, word] : start.words) text = replaceAll(text, value, word);
      const size_t at = startUp.find("\"" + text + "\"", after);
      EXPECT_NE(at, std::string::npos) << "not in the page's START-UP: \"" << text << "\"";
      if (at != std::string::npos) after = at;
    }
  }
}

// The final line of an answer as the page writes it: the bridge's percent-encoding undone,
// without its CR LF.
std::string answerText(const std::string& answer) {
  std::string text;
  for (size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == '%' && i + 2 < answer.size()) {
      text += static_cast<char>(std::stoi(answer.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += answer[i];
    }
  }
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
    text.resize(text.size() - 2);
  }
  return text;
}

TEST_P(EachDaemon, PageQuotesTheAnswersAsTheDaemonGivesThem) {
  const Daemon& daemon = GetParam();
  const bool bridge = std::string(daemon.name) == "zuvmilter";
  const bool signer = std::string(daemon.command) == "SIGN";
  const std::string answers =
      sectionText(renderedLines(std::string(daemon.name) + ".8"), "REQUESTS AND ANSWERS");
  ASSERT_NE(answers, "");
  const zuv::test::TempDir dir;
  ASSERT_TRUE(zuv::test::writeFile(dir.file("key.pem"), "read, not decoded before the message\n"));
  const int port = zuv::test::freePort();
  // No milter listens on port 1: the bridge's message requests go no further than the connect.
  const std::string config = dir.file("daemon.conf");
  std::string entries = "bindIp \"127.0.0.1\"\nbindPort " + std::to_string(port) +
                        "\nlogType \"file\"\nlogFile \"" + dir.file("daemon.log") + "\"\n";
  if (bridge) entries += "milterPort 1\n";
  if (signer) entries += "privateKeyPath \"" + dir.file("key.pem") + "\"\nselector \"mail\"\n";
  ASSERT_TRUE(zuv::test::writeFile(config, entries));
  zuv::test::DaemonProcess process;
  ASSERT_TRUE(process.start(daemon.program, {"-f", "-u", "root", "-g", "root", "-c", config}));
  ASSERT_TRUE(process.waitForPort(port)) << process.stderrText();

  const std::string command = daemon.command;
  // The bridge refuses a message without recipients before it reaches for the milter.
  const std::string request = (bridge ? "RCPT: r\r\n" : "") + command + ": ";
  // A request and the answer of the page; the text after the answer word is what the page
  // quotes among its answers.
  struct Asked {
    const char* what;
    std::string bytes;
    std::string answer;
  };
  std::vector<Asked> asked = {
      // The bridge reaches for the milter before it opens the message.
      {"a message request for a folder", request + dir.path() + "\r\n",
       bridge ? "ERROR: Could not connect to Milter implementation"
              : "ERROR: Unable to open message file"},
      {"a path with a NUL byte", request + dir.file("a") + std::string(1, '\0') + "b\r\n",
       bridge ? "ERROR: VERI line holds a NUL byte" : "ERROR: Line to large"},
      // The bridge reads on until its buffer is nearly full; the others take one receive.
      {"no line end", request + std::string(bridge ? 12290 : 20, 'a'),
       bridge ? "ERROR: Line too large." : "ERROR: Line to large"},
      {"an unknown command word", "HELO: x\r\n", "ERROR: Unknown command"},
  };
  if (bridge) {
    asked.push_back({"an envelope sender longer than its room",
                     "FROM: " + std::string(256, 'a') + "\r\n" + request + "x\r\n",
                     "ERROR: FROM line too long"});
    asked.push_back({"recipients longer than their room",
                     "RCPT: " + std::string(2048, 'r') + "\r\n" + request + "x\r\n",
                     "ERROR: RCPT line too long"});
    asked.push_back(
        {"no recipients", command + ": " + dir.path() + "\r\n", "ERROR: RCPT line missing"});
  }
  for (const Asked& ask : asked) {
    SCOPED_TRACE(ask.what);
    const std::string answer = answerText(zuv::test::requestLine(port, ask.bytes));
    EXPECT_EQ(answer, ask.answer);
    const std::string quoted = answer.substr(answer.find(' ') + 1);
    EXPECT_NE(answers.find(quoted), std::string::npos)
        << "not in the page's REQUESTS AND ANSWERS: " << quoted;
  }
  EXPECT_TRUE(process.signal(SIGTERM));
  EXPECT_EQ(process.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(ManPages, EachDaemon, testing::ValuesIn(kDaemons),
                         [](const testing::TestParamInfo<Daemon>& info) {
                           return std::string(info.param.name);
                         });

TEST(ManPageOfTheConfiguration, DescribesNoKeyThatNoDaemonHas) {
  std::set<std::string> keys;
  for (const Daemon& daemon : kDaemons) {
    const std::set<std::string> own = keysOf(daemon);
    keys.insert(own.begin(), own.end());
  }
  std::set<std::string> described;
  for (const auto& entry : configurationKeys()) {
    described.insert(entry.first);
  }
  EXPECT_EQ(described, keys);
}

}  // namespace
