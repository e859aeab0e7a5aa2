// The configuration command sequences, compared command for command with what the
// stand-in received, and their results when a chosen command fails.
#include <algorithm>
#include <gtest/gtest.h>

#include "SetupTestUtil.h"
#include "setup/ops/ConfigSequences.h"
#include "support/WizardWorld.h"

using namespace zuv::test;
using Commands = std::vector<std::string>;

namespace {

// Every test here logs in to a freshly started test server. It then compares the server's recorded
// command list with the expected list and reads the server's saved state file.
class Sequences : public ::testing::Test {
 protected:
  void SetUp() override {
    // webAdminRetryCount is not a member of this fixture, and tests assert its exact value (0, 1,
    // 2), so it is reset before each test rather than carried over from an earlier one.
    webAdminRetryCount = 0;
    setuptest::startAndLogin();
  }
  void TearDown() override {
    // The socket is closed only when it is open (non-negative), and is then set to -1 so it is
    // never closed twice.
    if (cliSocket >= 0) ::close(cliSocket);
    cliSocket = -1;
    stopStandIn();
  }
  // Tests match substrings of this raw JSON text, so the text's exact indentation matters, such as
  // the newline and three spaces inside a listener array.
  std::string state() { return readFile(std::string(kStandInState) + "/state.json"); }
};

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The full create sequence, with seven commands. Positions 1, 5 and 7 ("create domain", "set
// primarydomain", "save config") are the cut-off counts used by
// CreateDomainStopsAtTheFirstFailure.
Commands createCommands(const std::string& domain, const char* macl) {
  return {"create domain name " + domain +
              " domainlocation /var/opt/zuvane/domains/ postmasterpasswd pm-pass",
          std::string("SET maclSupport ") + macl,
          "commit",
          "config server",
          "set primarydomain " + domain,
          "commit",
          "save config"};
}

// Three commands reach webadmin and list its listeners, then the given removals follow, then eight
// closing commands. With one removal that makes 3 + 1 + 8 = 12 commands.
Commands webAdminCommands(const Commands& removals, const std::string& listener) {
  Commands commands = {"config server", "config webadmin", "list listeners"};
  commands.insert(commands.end(), removals.begin(), removals.end());
  Commands rest = {"commit",
                   "config webadmin",
                   "add listener address " + listener,
                   "set enable yes",
                   "commit",
                   "commit",
                   "save config",
                   "back"};
  commands.insert(commands.end(), rest.begin(), rest.end());
  return commands;
}

}  // namespace

// The groupware flag only switches "SET maclSupport" between no and yes. The state is read after
// the second call, so primarydomain shows example.org.
TEST_F(Sequences, CreateDomainWithAndWithoutGroupware) {
  EXPECT_EQ(createDomain("example.com", "/var/opt/zuvane/domains/", "pm-pass", false), 0);
  EXPECT_EQ(standInCommands(), createCommands("example.com", "no"));
  clearStandInCommands();
  EXPECT_EQ(createDomain("example.org", "/var/opt/zuvane/domains/", "pm-pass", true), 0);
  EXPECT_EQ(standInCommands(), createCommands("example.org", "yes"));
  EXPECT_TRUE(holds(state(), "\"server primarydomain\": \"example.org\""));
  EXPECT_TRUE(holds(state(), "\"maclSupport\": \"yes\""));
}

TEST_F(Sequences, CreateDomainDoesNotJudgeTheGroupwareSetting) {
  // A trailing '*' makes a failure pattern cover every command that begins so. The call still
  // returns 0 and sends the whole sequence, so a refused maclSupport setting does not stop
  // creation.
  setStandInFailures({"SET maclSupport*"});
  EXPECT_EQ(createDomain("example.com", "/var/opt/zuvane/domains/", "pm-pass", false), 0);
  EXPECT_EQ(standInCommands(), createCommands("example.com", "no"));
}

TEST_F(Sequences, CreateDomainStopsAtTheFirstFailure) {
  struct Case {
    const char* failing;
    size_t sent;
  } cases[] = {{"create domain*", 1}, {"set primarydomain*", 5}, {"save config", 7}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own domain, because a domain left behind by an earlier case would make
    // create fail for another reason.
    std::string domain = "fail" + std::to_string(n++) + ".example";
    setStandInFailures({c.failing});
    clearStandInCommands();
    EXPECT_EQ(createDomain(domain.c_str(), "/var/opt/zuvane/domains/", "pm-pass", false), 1)
        << c.failing;
    Commands expected = createCommands(domain, "no");
    expected.resize(c.sent);
    EXPECT_EQ(standInCommands(), expected) << c.failing;
    // Put the stand-in back at the top of its tree for the next case.
    setStandInFailures({});
    // A failure can leave the position deep in the tree, e.g. inside server. cliCommand returns 0
    // while "back" is accepted, so this loop stops at the top.
    while (cliCommand("back") == 0) {
    }
  }
  // An existing domain is refused by the server itself.
  ASSERT_EQ(createDomain("dup.example", "/d/", "p", false), 0);
  // Creating the same name a second time returns 1.
  EXPECT_EQ(createDomain("dup.example", "/d/", "p", false), 1);
}

TEST_F(Sequences, AddDomainAliasesForEveryFlagCombination) {
  struct Case {
    int root, localhost, localdomain;
    // In tail, "update domain name @" stands for re-entering the case's domain. It appears only
    // when both localdomain and localhost are set, before "add alias localhost".
    Commands tail;  // after "update domain name D"
  } cases[] = {
      {1,
       1,
       1,
       {"update account name postmaster", "add alias root", "commit",
        "add alias localhost.localdomain", "commit", "update domain name @", "add alias localhost",
        "commit"}},
      {1,
       1,
       0,
       {"update account name postmaster", "add alias root", "commit", "add alias localhost",
        "commit"}},
      {1,
       0,
       1,
       {"update account name postmaster", "add alias root", "commit",
        "add alias localhost.localdomain", "commit"}},
      {1, 0, 0, {"update account name postmaster", "add alias root", "commit", "commit"}},
      {0,
       1,
       1,
       {"add alias localhost.localdomain", "commit", "update domain name @", "add alias localhost",
        "commit"}},
      {0, 1, 0, {"add alias localhost", "commit"}},
      {0, 0, 1, {"add alias localhost.localdomain", "commit"}},
      {2, 0, 0, {"commit"}},  // non-zero, but only 1 counts as set
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string domain = "d" + std::to_string(n++) + ".example";
    // The domain is created before the log is cleared, so the log afterwards holds only the alias
    // commands.
    ASSERT_EQ(createDomain(domain.c_str(), "/d/", "p", false), 0);
    clearStandInCommands();
    EXPECT_EQ(addDomainAliases(c.root, c.localhost, c.localdomain, domain.c_str()), 0) << domain;
    Commands expected = {"update domain name " + domain};
    for (std::string command : c.tail) {
      // The '@' placeholder is replaced here with the case's domain.
      if (command == "update domain name @") command = "update domain name " + domain;
      expected.push_back(command);
    }
    EXPECT_EQ(standInCommands(), expected) << c.root << c.localhost << c.localdomain;
  }
  clearStandInCommands();
  // With all three flags zero, nothing is sent, not even "update domain name", and the result is
  // still 0.
  EXPECT_EQ(addDomainAliases(0, 0, 0, "d0.example"), 0);
  EXPECT_EQ(standInCommands(), Commands{});
}

namespace {

// A domain name of `length` characters, in labels of at most 63.
std::string domainOf(size_t length) {
  // Labels are filled with 'a', then 'b', and so on, with dots between them. For 253 this gives 63
  // + 1 + 63 + 1 + 63 + 1 + 61 characters. For 242 the last label is 50 characters long.
  std::string name;
  for (char label = 'a'; name.size() < length; ++label) {
    if (!name.empty()) name += '.';
    name += std::string(std::min<size_t>(63, length - name.size()), label);
  }
  return name;
}

}  // namespace

// The server names its position in the command tree in its prompt, a domain and an
// account too: with long domain names the prompt is longer than a reply line may be, and
// still ends the reply of a command that succeeded.
TEST_F(Sequences, LongDomainNamesWhosePromptsPassTheLineLimitSucceed) {
  // Four labels: three of 63 characters and one of 61, joined by three dots.
  const std::string longest = domainOf(253);  // prompt "<domain> ": 256 characters
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_EQ(createDomain(longest.c_str(), "/var/opt/zuvane/domains/", "pm-pass", true), 0);
  EXPECT_EQ(standInCommands(), createCommands(longest, "yes"));
  EXPECT_TRUE(holds(state(), "\"server primarydomain\": \"" + longest + "\""));

  // 242 characters plus "/postmaster" (11) plus "<", ">" and a space gives 256, the same prompt
  // length as the first domain.
  const std::string aliased = domainOf(242);  // prompt "<domain/postmaster> ": 256
  ASSERT_EQ(aliased.size(), 242u);
  ASSERT_EQ(createDomain(aliased.c_str(), "/d/", "p", false), 0);
  clearStandInCommands();
  EXPECT_EQ(addDomainAliases(1, 1, 1, aliased.c_str()), 0);
  EXPECT_EQ(standInCommands(),
            (Commands{"update domain name " + aliased, "update account name postmaster",
                      "add alias root", "commit", "add alias localhost.localdomain", "commit",
                      "update domain name " + aliased, "add alias localhost", "commit"}));
  // The root alias from the postmaster account appears in the saved state.
  EXPECT_TRUE(holds(state(), "\"root\""));
}

TEST_F(Sequences, AddDomainAliasesFailsOnAnAliasThatExists) {
  ASSERT_EQ(createDomain("example.com", "/d/", "p", false), 0);
  // Only the localhost alias exists before the second call.
  ASSERT_EQ(addDomainAliases(0, 1, 0, "example.com"), 0);
  clearStandInCommands();
  // The root and localhost.localdomain aliases are still added and committed. "add alias
  // localhost" is refused because it already exists, the call returns 1, and no "commit" follows
  // the refused command.
  EXPECT_EQ(addDomainAliases(1, 1, 1, "example.com"), 1);
  EXPECT_EQ(standInCommands(),
            (Commands{"update domain name example.com", "update account name postmaster",
                      "add alias root", "commit", "add alias localhost.localdomain", "commit",
                      "update domain name example.com", "add alias localhost"}));
}

TEST_F(Sequences, ConfigureWebAdminReplacesItsListeners) {
  EXPECT_EQ(configureWebAdmin("127.0.0.1", 9001), 0);
  EXPECT_EQ(standInCommands(),
            webAdminCommands({"remove listener address 0.0.0.0:9000"}, "127.0.0.1:9001"));
  EXPECT_TRUE(holds(state(), "\"webadmin\": [\n   \"127.0.0.1:9001\"\n  ]"));
  EXPECT_TRUE(holds(state(), "\"webadmin 127.0.0.1:9001\": \"yes\""));
  EXPECT_EQ(webAdminRetryCount, 0);
}

TEST_F(Sequences, ConfigureWebAdminAfterAFailureFirstLeavesTwoLevels) {
  // First run: removing the old listener fails, two levels down in the tree.
  setStandInFailures({"remove listener address 0.0.0.0:9000"});
  EXPECT_EQ(configureWebAdmin("0.0.0.0", 9000), 1);
  // Each failed run raises the counter by one.
  EXPECT_EQ(webAdminRetryCount, 1);
  EXPECT_EQ(standInCommands(), (Commands{"config server", "config webadmin", "list listeners",
                                         "remove listener address 0.0.0.0:9000"}));

  // Second run: "back" twice, then the whole sequence.
  setStandInFailures({});
  clearStandInCommands();
  EXPECT_EQ(configureWebAdmin("0.0.0.0", 9100), 0);
  Commands expected = {"back", "back"};
  Commands rest = webAdminCommands({"remove listener address 0.0.0.0:9000"}, "0.0.0.0:9100");
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(standInCommands(), expected);
  EXPECT_EQ(webAdminRetryCount, 1);

  // Every later run starts so too; at the top of the tree the first "back" is refused,
  // which only tells that the top is reached: the run goes on with "config server".
  clearStandInCommands();
  EXPECT_EQ(configureWebAdmin("0.0.0.0", 9200), 0);
  expected = {"back"};
  rest = webAdminCommands({"remove listener address 0.0.0.0:9100"}, "0.0.0.0:9200");
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(standInCommands(), expected);
  EXPECT_EQ(webAdminRetryCount, 1);

  // A failure deeper in the main sequence counts again.
  ASSERT_EQ(cliCommand("config server"), 0);
  ASSERT_EQ(cliCommand("config webadmin"), 0);
  setStandInFailures({"set enable yes"});
  clearStandInCommands();
  EXPECT_EQ(configureWebAdmin("0.0.0.0", 9300), 1);
  // A failed run raises the counter again, from 1 to 2.
  EXPECT_EQ(webAdminRetryCount, 2);
  EXPECT_EQ(standInCommands(),
            (Commands{"back", "back", "config server", "config webadmin", "list listeners",
                      "remove listener address 0.0.0.0:9200", "commit", "config webadmin",
                      "add listener address 0.0.0.0:9300", "set enable yes"}));
}

// The depth in the server's command tree at which each failing command leaves a run of
// configureWebAdmin (0: the top, 1: server, 2: webadmin, 3: the new listener).
struct DepthCase {
  const char* failing;
  // "save config" and "back" leave depth 1 because they run after the position has returned to the
  // server context.
  int depth;
};

TEST_F(Sequences, ConfigureWebAdminRetryFinishesAfterAFailureAtEveryDepth) {
  // Only "config server" fails at the top. For that case the next run's climb is a single refused
  // "back".
  const DepthCase cases[] = {{"config server", 0},
                             {"config webadmin", 1},
                             {"list listeners", 1},
                             {"remove listener address*", 2},
                             {"commit", 2},
                             {"add listener address*", 2},
                             {"set enable yes", 3},
                             {"save config", 1},
                             {"back", 1}};
  int port = 9100;
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.failing);
    setStandInFailures({c.failing});
    // Each case uses two ports: the failing run takes port and the succeeding run takes port + 1,
    // e.g. 9100 and then 9101. address is built from port + 1 before the increment.
    EXPECT_EQ(configureWebAdmin("127.0.0.1", port++), 1);
    setStandInFailures({});
    clearStandInCommands();
    std::string address = "127.0.0.1:" + std::to_string(port++);
    EXPECT_EQ(configureWebAdmin("127.0.0.1", port - 1), 0);
    // Two "back" (the first refused at the top), and from the listener one level more.
    Commands climb = c.depth == 0 ? Commands{"back"} : Commands{"back", "back"};
    if (c.depth == 3) climb.insert(climb.end(), {"config server", "back", "back"});
    Commands commands = standInCommands();
    // This guard makes the index commands[climb.size()] valid.
    ASSERT_GT(commands.size(), climb.size());
    EXPECT_EQ(Commands(commands.begin(), commands.begin() + climb.size()), climb);
    EXPECT_EQ(commands[climb.size()], "config server");
    EXPECT_EQ(commands.back(), "back");
    // The one new listener, enabled, and the server at the top again.
    EXPECT_TRUE(holds(state(), "\"webadmin\": [\n   \"" + address + "\"\n  ]")) << state();
    EXPECT_TRUE(holds(state(), "\"webadmin " + address + "\": \"yes\""));
    // A refused "back" (result 1) shows that the run ended at the top.
    EXPECT_EQ(cliCommand("back"), 1) << "at the top";
  }
}

TEST_F(Sequences, ConfigureServiceListenerSetsTheCertificateForAllButWebMail) {
  for (const char* service : {"smtp-incoming", "pop3", "imap", "webmail"}) {
    clearStandInCommands();
    EXPECT_EQ(configureServiceListener("127.0.0.1", 2525, service), 0) << service;
    std::string name = service;
    Commands expected = {"config server", "config " + name, "list listeners"};
    if (name == "smtp-incoming") expected.push_back("remove listener address 0.0.0.0:25");
    expected.insert(expected.end(), {"commit", "config " + name,
                                     "add listener address 127.0.0.1:2525", "set enable yes"});
    if (name != "webmail") {
      expected.insert(expected.end(), {"config sslcontrol",
                                       "set certfile /var/opt/zuvane/zuvane_cert.pem", "done"});
    }
    expected.insert(expected.end(), {"commit", "commit", "save config", "back"});
    EXPECT_EQ(standInCommands(), expected) << service;
    EXPECT_TRUE(holds(state(), "\"" + name + " 127.0.0.1:2525\": \"yes\"")) << service;
  }
  // The certificate path is stored under the pop3 listener's sslcontrol entry.
  EXPECT_TRUE(holds(state(), "\"server/pop3/127.0.0.1:2525/sslcontrol certfile\": "
                             "\"/var/opt/zuvane/zuvane_cert.pem\""));
}

TEST_F(Sequences, ConfigureServiceListenerRetryFinishesAfterAFailureAtEveryDepth) {
  // Depths: 0 the top, 1 server, 2 the service, 3 the new listener, 4 its sslcontrol.
  struct Case {
    const char* service;
    const char* failing;
    int depth;
  } cases[] = {
      {"pop3", "config server", 0},
      {"pop3", "config pop3", 1},
      {"pop3", "list listeners", 1},
      {"pop3", "commit", 2},
      {"pop3", "add listener address*", 2},
      {"pop3", "set enable yes", 3},
      {"pop3", "config sslcontrol", 3},
      {"pop3", "set certfile*", 4},
      {"pop3", "done", 4},
      {"pop3", "save config", 1},
      {"pop3", "back", 1},
      {"smtp-incoming", "set certfile*", 4},
      {"imap", "done", 4},
      {"webmail", "set enable yes", 3},
      {"webmail", "save config", 1},
  };
  int port = 1100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.failing);
    setStandInFailures({c.failing});
    EXPECT_EQ(configureServiceListener("0.0.0.0", port++, c.service), 1);
    setStandInFailures({});
    clearStandInCommands();
    // The failing run used port and the succeeding run uses port + 1, e.g. 1100 and then 1101.
    // address is read before the postfix increment, so it names the same port.
    std::string address = "0.0.0.0:" + std::to_string(port);
    EXPECT_EQ(configureServiceListener("0.0.0.0", port++, c.service), 0);
    // "config server"; when refused, "back" until refused, then "config server" again.
    Commands climb = {"config server"};
    // A refused "config server" sends depth + 1 backs, the last one refused at the top. Depth 4,
    // for example, gives config server, five backs, config server.
    if (c.depth > 0) {
      climb.insert(climb.end(), static_cast<size_t>(c.depth) + 1, "back");
      climb.push_back("config server");
    }
    climb.push_back("config " + std::string(c.service));
    Commands commands = standInCommands();
    ASSERT_GE(commands.size(), climb.size());
    EXPECT_EQ(Commands(commands.begin(), commands.begin() + climb.size()), climb);
    EXPECT_EQ(commands.back(), "back");
    EXPECT_TRUE(
        holds(state(), "\"" + std::string(c.service) + "\": [\n   \"" + address + "\"\n  ]"))
        << state();
    EXPECT_TRUE(holds(state(), "\"" + std::string(c.service) + " " + address + "\": \"yes\""));
    EXPECT_EQ(cliCommand("back"), 1) << "at the top";
  }
}

TEST_F(Sequences, SetServicesStartsTheNamedAndStopsTheOthers) {
  struct Case {
    const char *pop3, *imap, *webmail;
  } cases[] = {
      {"pop3", "imap", "webmail"}, {nullptr, nullptr, nullptr}, {"pop3", nullptr, "webmail"}};
  for (const Case& c : cases) {
    clearStandInCommands();
    // Only whether each pointer is null matters: null sends "stop service", and anything else
    // sends "start service". Each run sends twelve commands.
    EXPECT_EQ(setServices(c.pop3, c.imap, c.webmail), 0);
    auto word = [](const char* name) {
      return std::string(name ? "start service" : "stop service");
    };
    EXPECT_EQ(standInCommands(), (Commands{"config server", "config pop3", word(c.pop3), "commit",
                                           "config imap", word(c.imap), "commit", "config webmail",
                                           word(c.webmail), "commit", "save config", "commit"}));
  }
  // These are the values from the last case: imap stopped, webmail started.
  EXPECT_TRUE(holds(state(), "\"imap\": false"));
  EXPECT_TRUE(holds(state(), "\"webmail\": true"));
}

TEST_F(Sequences, SetServicesClimbsToTheTopFirst) {
  ASSERT_EQ(cliCommand("config server"), 0);
  ASSERT_EQ(cliCommand("config pop3"), 0);
  // The position is now three levels deep (server, pop3, listener). "config server" is refused,
  // three backs reach the top and a fourth is refused, then the normal twelve commands follow
  // without their first one: 6 + 11 = 17.
  ASSERT_EQ(cliCommand("add listener address 1.2.3.4:110"), 0);
  clearStandInCommands();
  EXPECT_EQ(setServices("pop3", nullptr, nullptr), 0);
  Commands commands = standInCommands();
  Commands head(commands.begin(), commands.begin() + 6);
  EXPECT_EQ(head, (Commands{"config server", "back", "back", "back", "back", "config server"}));
  EXPECT_EQ(commands.size(), 17u);

  // When even the top refuses "config server", the sequence fails.
  setStandInFailures({"config server"});
  clearStandInCommands();
  EXPECT_EQ(setServices(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(standInCommands(), (Commands{"config server", "back", "config server"}));
}

TEST(SetServicesBound, BacksOffAtMostABoundedNumberOfTimes) {
  // A server that accepts every "back" and never "config server".
  setuptest::ScriptedPeer peer;
  // The scripted replies are "+OK" or "-ERR" lines ending in CRLF, each followed by a "> " prompt.
  // The first reply refuses "config server".
  std::string script = "-ERR: no\r\n> ";
  for (int n = 0; n < kMaxBackCommands; ++n) script += "+OK: back\r\n> ";
  script += "-ERR: no\r\n> ";
  peer.say(script);
  // After kMaxBackCommands accepted backs, setServices tries "config server" once more. On a
  // second refusal it returns 1 instead of backing further.
  EXPECT_EQ(setServices("pop3", "imap", "webmail"), 1);
  std::string expected = "config server\r\n";
  // Every command is written as one line ending in CRLF.
  for (int n = 0; n < kMaxBackCommands; ++n) expected += "back\r\n";
  expected += "config server\r\n";
  EXPECT_EQ(peer.heard(), expected);
}

TEST_F(Sequences, GetFiltersFileAsksTheServerContext) {
  EXPECT_EQ(getFiltersFile(), "/var/opt/zuvane/filters/smtpFilters.zsf");
  EXPECT_EQ(standInCommands(), (Commands{"config server", "show attr smtpfiltersfile", "back"}));
  struct Case {
    const char* failing;
    Commands sent;
  } cases[] = {{"config server", {"config server", "back", "config server"}},
               {"back", {"config server", "show attr smtpfiltersfile", "back"}}};
  for (const Case& c : cases) {
    setStandInFailures({c.failing});
    clearStandInCommands();
    EXPECT_EQ(getFiltersFile(), std::nullopt) << c.failing;
    EXPECT_EQ(standInCommands(), c.sent) << c.failing;
    setStandInFailures({});
    // This returns to the top between cases, as in CreateDomainStopsAtTheFirstFailure.
    while (cliCommand("back") == 0) {
    }
  }
}

TEST_F(Sequences, GetFiltersFileAfterAFailedQueryClimbsToTheTopFirst) {
  // A refused query leaves the position in the server context, where "config server"
  // is refused: the next run climbs to the top ("back" until refused) and asks again.
  setStandInFailures({"show attr smtpfiltersfile"});
  EXPECT_EQ(getFiltersFile(), std::nullopt);
  setStandInFailures({});
  clearStandInCommands();
  EXPECT_EQ(getFiltersFile(), "/var/opt/zuvane/filters/smtpFilters.zsf");
  // The two backs are one back to the top and one refused there.
  EXPECT_EQ(standInCommands(), (Commands{"config server", "back", "back", "config server",
                                         "show attr smtpfiltersfile", "back"}));
  EXPECT_EQ(cliCommand("back"), 1) << "at the top";
}

TEST_F(Sequences, ValuesThatWouldBreakTheCommandLineAreNotSent) {
  // A CR LF inside a value and a 990-character domain are both rejected with 1, and the empty log
  // shows that nothing reached the server.
  EXPECT_EQ(createDomain("evil.example\r\ncreate domain name x", "/d/", "p", false), 1);
  EXPECT_EQ(createDomain(std::string(990, 'd').c_str(), "/d/", "p", false), 1);
  EXPECT_EQ(standInCommands(), Commands{});
}
