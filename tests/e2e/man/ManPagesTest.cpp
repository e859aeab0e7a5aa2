// The manual pages as man shows them: each renders without a warning; the page of each
// daemon holds every option of the daemon's usage text and lists every key of its
// properties class with the key's default, and no key the class does not have; and
// zuvane-filters.conf(5) describes every key of each daemon with its default. The keys and
// defaults are those of the code's own tables (DKSProperties, DKProperties,
// MilterProperties), the options those of the usage text the program prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKSProperties.h"
#include "milter/MilterProperties.h"
#include "support/CommandRunner.h"

namespace {

constexpr const char* kConfigurationPage = "zuvane-filters.conf.5";

// Each daemon with its program, its page and the key table of its properties class.
struct Daemon {
  const char* name;
  const char* program;
  const char* const* keys;      // ends with a null entry
  const char* const* defaults;  // parallel to keys; null or "" where there is no default
};

const Daemon kDaemons[] = {
    {"zuvdksd", ZUVDKSD_PROGRAM, DKSProperties::attributes, DKSProperties::defaults},
    {"zuvdkd", ZUVDKD_PROGRAM, DKProperties::attributes, DKProperties::defaults},
    {"zuvmilter", ZUVMILTER_PROGRAM, MilterProperties::attributes, MilterProperties::defaults},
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
  return zuv::test::runCommand({"env", "-u", "MAN_KEEP_FORMATTING", "-u", "MANPAGER", "-u",
                                "PAGER", "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80", "man",
                                "--warnings", "-E", "UTF-8", "-l", pagePath(page)});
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
  return keyDescriptions(sections(renderedLines(kConfigurationPage), [](const std::string& heading) {
    return heading.rfind("KEYS", 0) == 0;
  }));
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
      EXPECT_TRUE(std::regex_search(entry->second.substr(told),
                                    std::regex("(^|[ (])" +
                                               std::regex_replace(value, std::regex("[.]"), "\\.") +
                                               "([ .,;)]|$)")))
          << "no " << value << " in: " << entry->second;
    }
  }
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
