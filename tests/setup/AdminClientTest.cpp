// The administration client: line reading on exact byte sequences, judging replies, the
// login with its waits, and the listener and filters-file commands, against scripted
// peers on real sockets and against the stand-in.
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SetupTestUtil.h"
#include "setup/ops/AdminClient.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"
#include "support/PortImpostor.h"
#include "support/WizardWorld.h"

using namespace zuv::test;
using setuptest::ScriptedPeer;

namespace {

// What cliReadLine gives for `bytes` followed by the end of the stream: each line, then
// "<fail>" for the read that fails.
std::vector<std::string> linesOf(const std::string& bytes) {
  ScriptedPeer peer;
  peer.say(bytes);
  peer.hangUp();
  std::vector<std::string> lines;
  for (int guard = 0; guard < 10; ++guard) {
    std::optional<std::string> line = cliReadLine(cliSocket);
    if (!line) {
      lines.push_back("<fail>");
      break;
    }
    lines.push_back(*line);
  }
  return lines;
}

class AdminClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(initOsPaths(), 0);
    serverPid = 0;
    cliConnectDelaySeconds = 0;
  }
  void TearDown() override {
    if (cliSocket >= 0) ::close(cliSocket);
    cliSocket = -1;
    stopStandIn();
  }
};

}  // namespace

TEST(CliReadLine, SplitsTheByteStreamIntoReplyLines) {
  using Lines = std::vector<std::string>;
  std::string max(255, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"CR LF ends a line", "+OK: fine\r\nnext\r\n", {"+OK: fine", "next", "<fail>"}},
      {"a prompt inside a line ends it", "a > b\r\n", {"a > ", "b", "<fail>"}},
      {"'>' without a blank stays in the line", "x>y\r\n", {"x>y", "<fail>"}},
      {"a lone CR is dropped", "x\ry\r\n", {"xy", "<fail>"}},
      {"CR CR LF", "\r\r\n", {"", "<fail>"}},
      {"a lone LF is kept", "a\nb\r\n", {"a\nb", "<fail>"}},
      {"'>' then CR LF", "a>\r\n", {"a>", "<fail>"}},
      {"the prompt alone", "<#> ", {"<#> ", "<fail>"}},
      {"255 characters are returned whole", max + "\r\n", {max, "<fail>"}},
      {"256 characters fail", max + "a\r\n", {"<fail>"}},
      {"a prompt of 255 characters",
       std::string(253, 'p') + "> ",
       {std::string(253, 'p') + "> ", "<fail>"}},
      {"a prompt of 256 characters is returned whole",
       std::string(254, 'p') + "> ",
       {std::string(254, 'p') + "> ", "<fail>"}},
      {"a prompt of 1000 characters is returned whole",
       std::string(998, 'p') + "> b\r\n",
       {std::string(998, 'p') + "> ", "b", "<fail>"}},
      {"end of stream inside a line fails", "abc", {"<fail>"}},
      {"end of stream after CR fails", "ab\r", {"<fail>"}},
      {"end of stream after '>' fails", "ab>", {"<fail>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.what;
}

TEST(CliSendLine, SendsTheTextWithCrLfAndRefusesLineBreaks) {
  ScriptedPeer peer;
  EXPECT_EQ(cliSendLine(cliSocket, "list listeners"), 0);
  EXPECT_EQ(peer.heard(), "list listeners\r\n");
  EXPECT_EQ(cliSendLine(cliSocket, std::string(998, 'x').c_str()), 0);
  EXPECT_EQ(peer.heard(), std::string(998, 'x') + "\r\n");
  // A value with a line break would smuggle in a second command: nothing is sent.
  EXPECT_EQ(cliSendLine(cliSocket, "set primarydomain a\r\ncreate domain"), EINVAL);
  EXPECT_EQ(cliSendLine(cliSocket, std::string(999, 'x').c_str()), EINVAL);
  EXPECT_EQ(peer.heard(), "");
  // A peer that has gone away gives the error number (and no SIGPIPE).
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(cliSendLine(fds[0], "commit"), EPIPE);
  ::close(fds[0]);
}

TEST(CliCommand, JudgesTheReplyUpToItsPrompt) {
  struct Case {
    const char* what;
    std::string reply;
    int result;
  } cases[] = {
      {"+OK: on a line before the prompt", "+OK: done\r\n<#> ", 0},
      {"+OK: on the prompt line itself", "+OK: done <#> ", 0},
      {"several lines, +OK: among them", "a\r\nb +OK: c\r\nd\r\n<server> ", 0},
      {"no +OK:", "-ERR: refused\r\n<#> ", 1},
      {"+OK without colon", "+OK done\r\n<#> ", 1},
      {"+OK: only after the prompt", "a > \r\n+OK: late\r\n", 1},
      {"stream ends before the prompt", "+OK: done\r\n", 1},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.say(c.reply);
    peer.hangUp();
    EXPECT_EQ(cliCommand("commit"), c.result) << c.what;
    EXPECT_EQ(peer.heard(), "commit\r\n") << c.what;
  }
  // Reading stops at the first prompt: the next command reads the rest.
  ScriptedPeer peer;
  peer.say("a > b +OK:\r\n<#> ");
  EXPECT_EQ(cliCommand("first"), 1);
  EXPECT_EQ(cliCommand("second"), 0);
}

TEST(CliCommand, ReplyWithALineOverTheLimitIsStillReadToItsPrompt) {
  // The first reply fails for its long line, but not for a long prompt, which is the
  // server's and may be as long as the position it names; the second command is judged
  // by its own reply, not by the rest of the first, and so is the third.
  struct Case {
    const char* what;
    std::string first;
    int result;
  } cases[] = {
      {"a 300-character line", std::string(300, 'x') + "\r\n+OK: listed\r\n<#> ", 1},
      {"a 300-character prompt line", "+OK: fine\r\n" + std::string(298, 'p') + "> ", 0},
      {"a 256-character prompt line", "+OK: fine\r\n<" + std::string(253, 'd') + "> ", 0},
      {"a long prompt without +OK:", "-ERR: no\r\n" + std::string(298, 'p') + "> ", 1},
      {"a 256th character that is the '>' of the prompt", std::string(255, 'p') + "> ", 1},
      {"two long lines", std::string(600, 'x') + "\r\n" + std::string(256, 'y') + "\r\n<#> ", 1},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.say(c.first + "-ERR: refused\r\n<#> " + "+OK: fine\r\n<#> ");
    EXPECT_EQ(cliCommand("first"), c.result) << c.what;
    EXPECT_EQ(cliCommand("refused"), 1) << c.what;
    EXPECT_EQ(cliCommand("accepted"), 0) << c.what;
    EXPECT_EQ(peer.heard(), "first\r\nrefused\r\naccepted\r\n") << c.what;
  }
}

TEST(CliCommand, BrokenReplyClosesTheConnection) {
  struct Case {
    const char* what;
    std::string reply;
    bool hangUp;
  } cases[] = {
      {"the stream ends before the prompt", "+OK: done\r\n", true},
      {"a line that never ends", std::string(70000, 'x'), false},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.say(c.reply);
    if (c.hangUp) peer.hangUp();
    EXPECT_EQ(cliCommand("commit"), 1) << c.what;
    EXPECT_EQ(cliSocket, -1) << c.what;
    // Every later command fails at once, without reading anything.
    EXPECT_EQ(cliCommand("commit"), 1) << c.what;
    EXPECT_EQ(peer.heard(), "commit\r\n") << c.what;
  }
}

TEST(CliCommand, ReplyLongerThanAnyServersClosesTheConnection) {
  setuptest::HangGuard guard;
  struct Case {
    const char* what;
    int lines;  // before the prompt
    int result;
    bool open;  // the connection stays open
  } cases[] = {
      {"the longest reply", kCliMaxReplyLines - 1, 0, true},
      {"one line more", kCliMaxReplyLines, 1, false},
      {"far more", 3 * kCliMaxReplyLines, 1, false},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    std::string reply;
    for (int i = 0; i < c.lines; ++i) reply += "+OK:\r\n";
    peer.say(reply + "<#> +OK: next\r\n<#> ");
    EXPECT_EQ(cliCommand("list"), c.result) << c.what;
    EXPECT_EQ(cliSocket >= 0, c.open) << c.what;
    // What is left of an endless reply judges nothing: later commands fail at once.
    EXPECT_EQ(cliCommand("next"), c.open ? 0 : 1) << c.what;
  }
}

TEST(CliCommand, InterruptEndsTheWaitForAReply) {
  setuptest::HangGuard guard;
  ScriptedPeer peer;  // says nothing, ever
  auto start = std::chrono::steady_clock::now();
  {
    setuptest::InterruptLater interrupt(300);
    EXPECT_EQ(cliCommand("never answered"), 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(cliSocket, -1) << "the reply that may still come judges nothing";
}

TEST(CliRemoveAllListeners, ReadsTheTableRemovesEachAddressAndCommits) {
  setuptest::HangGuard guard;
  const std::string ok = "+OK: fine\r\n<p> ";
  struct Case {
    const char* what;
    std::string listing;
    std::vector<std::string> removed;
    int result;
  } cases[] = {
      {"two listeners",
       "Listeners:\r\naddress | on\r\n-----+----\r\n 0.0.0.0:9000 | yes\r\n10.0.0.1:80 | no\r\n"
       "------\r\nsummary\r\n+OK: 2\r\n<p> ",
       {"0.0.0.0:9000", "10.0.0.1:80"},
       0},
      {"no table: nothing removed, still committed", "Listeners:\r\nnone\r\n+OK: 0\r\n<p> ", {}, 0},
      {"+OK: on the first line does not count", "+OK: listing\r\nnone\r\n<p> ", {}, 1},
      {"+OK: on the first line after the table does not count",
       "Listeners:\r\n-----\r\n1.1.1.1:1 | x\r\n+OK: 1\r\n<p> ",
       {"1.1.1.1:1"},
       1},
      {"the prompt on the line after the table ends the reply",
       "Listeners:\r\n+OK: listed\r\n-----\r\n1.1.1.1:1 | x\r\n<p> ",
       {"1.1.1.1:1"},
       0},
      {"the prompt on the first line ends the reply", "<p> ", {}, 1},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    std::string script = c.listing;
    for (size_t i = 0; i < c.removed.size(); ++i) script += ok;
    script += ok;  // the commit
    peer.say(script);
    EXPECT_EQ(cliRemoveAllListeners("list listeners"), c.result) << c.what;
    std::string expected = "list listeners\r\n";
    for (const std::string& address : c.removed)
      expected += "remove listener address " + address + "\r\n";
    expected += "commit\r\n";
    EXPECT_EQ(peer.heard(), expected) << c.what;
  }
  // A listing with a line over the limit removes nothing; what follows it in the stream
  // does not judge the next command.
  {
    ScriptedPeer peer;
    peer.say("L:\r\n" + std::string(300, '-') + "\r\na:1 | x\r\n+OK:\r\n<p> " +
             "-ERR: refused\r\n<p> ");
    EXPECT_EQ(cliRemoveAllListeners("list listeners"), 1);
    EXPECT_EQ(cliCommand("commit"), 1);
    EXPECT_EQ(peer.heard(), "list listeners\r\ncommit\r\n");
  }
  // A prompt that holds '|' ends the table and the reply: the listing goes on.
  {
    ScriptedPeer peer;
    peer.say("L:\r\n+OK:\r\n-----\r\na:1 | x\r\n<a|b> " + ok + ok);
    EXPECT_EQ(cliRemoveAllListeners("list listeners"), 0);
    EXPECT_EQ(peer.heard(), "list listeners\r\nremove listener address a:1\r\ncommit\r\n");
  }
  // A failed removal ends the command before the commit.
  ScriptedPeer peer;
  peer.say("L:\r\n-----\r\na:1 | x\r\nb:2 | x\r\n---\r\n+OK:\r\n<p> -ERR: no\r\n<p> ");
  EXPECT_EQ(cliRemoveAllListeners("list listeners"), 1);
  EXPECT_EQ(peer.heard(), "list listeners\r\nremove listener address a:1\r\n");
}

TEST(CliQueryFiltersFile, TakesTheQuotedPathAndMakesItAbsolute) {
  ASSERT_EQ(initOsPaths(), 0);
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::string> path;
  } cases[] = {
      {"relative path", "smtpFiltersFile = \"filters/smtp.zsf\"\r\n+OK:\r\n<s> ",
       "/var/opt/zuvane/filters/smtp.zsf"},
      {"absolute path", "smtpFiltersFile = \"/etc/f.zsf\"\r\n<s> ", "/etc/f.zsf"},
      {"blanks inside the quotes are dropped", "smtpFiltersFile = \" a b/c \"\r\n<s> ",
       "/var/opt/zuvane/ab/c"},
      {"the last such line wins", "smtpFiltersFile = \"one\"\r\nsmtpFiltersFile = \"two\"\r\n<s> ",
       "/var/opt/zuvane/two"},
      {"one quote gives no value", "smtpFiltersFile = \"broken\r\n<s> ", std::nullopt},
      {"no attribute line", "-ERR: no such attribute\r\n<s> ", std::nullopt},
      {"reading stops at the first line with '>'", "x > y\r\nsmtpFiltersFile = \"late\"\r\n<s> ",
       std::nullopt},
      {"a broken stream gives nothing", "smtpFiltersFile = \"f\"\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.say(c.reply);
    peer.hangUp();
    EXPECT_EQ(cliQueryFiltersFile("show attr smtpfiltersfile"), c.path) << c.what;
    EXPECT_EQ(peer.heard(), "show attr smtpfiltersfile\r\n") << c.what;
  }
  // Lines after the first one holding '>' are not looked at, but read up to the prompt:
  // the next command is judged by its own reply.
  {
    ScriptedPeer peer;
    peer.say("a>b\r\nsmtpFiltersFile = \"x\"\r\n+OK:\r\n<s> -ERR: refused\r\n<s> ");
    EXPECT_EQ(cliQueryFiltersFile("show attr smtpfiltersfile"), std::nullopt);
    EXPECT_EQ(cliCommand("back"), 1);
  }
  // So is a reply line over the limit.
  {
    ScriptedPeer peer;
    peer.say("smtpFiltersFile = \"" + std::string(300, 'f') + "\"\r\n+OK:\r\n<s> -ERR: no\r\n<s> ");
    EXPECT_EQ(cliQueryFiltersFile("show attr smtpfiltersfile"), std::nullopt);
    EXPECT_EQ(cliCommand("back"), 1);
  }
  currentOs = OS_FREEBSD;
  ScriptedPeer peer;
  peer.say("smtpFiltersFile = \"f.zsf\"\r\n<s> ");
  EXPECT_EQ(cliQueryFiltersFile("show attr smtpfiltersfile"), "/var/zuvane/f.zsf");
  currentOs = OS_LINUX;
}

TEST_F(AdminClient, LoginAsAdminWithTheNewPassword) {
  ASSERT_EQ(setAdminPassword("Adm1n pw"), 0);
  clearStandInCommands();
  EXPECT_EQ(cliLogin(), 0);
  EXPECT_EQ(standInCommands(), (std::vector<std::string>{"user admin", "Adm1n pw"}));
  EXPECT_EQ(cliCommand("config server"), 0);
  EXPECT_EQ(cliCommand("config nothing"), 1);
  EXPECT_EQ(cliCommand("back"), 0);
}

TEST_F(AdminClient, LoginWithAWrongPasswordFails) {
  ASSERT_EQ(setAdminPassword("right"), 0);
  std::strcpy(osPathTable[currentOs].loginPassword, "wrong");
  EXPECT_EQ(cliLogin(), 1);
}

TEST_F(AdminClient, LoginWaitsForThePidFileOfTheRestartedServer) {
  ASSERT_EQ(setAdminPassword("pw"), 0);
  serverPid = 0;  // as if the server had not written its pid file yet
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cliLogin(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_GT(serverPid, 1);
}

TEST_F(AdminClient, LoginGivesUpAfterFourSecondsWithoutAPid) {
  // Something listens at the cli address, but the login must not even connect.
  std::strcpy(cliHost, "127.0.0.1");
  cliPort = 7000;
  int listener = listenTcp(INADDR_LOOPBACK, 7000);
  ASSERT_GE(listener, 0);
  ::unlink(kServerPidFile);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cliLogin(), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(3900));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(cliSocket, -1);
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0);  // no connection attempt was made
  ::close(listener);
}

TEST_F(AdminClient, ConnectWaitsBeforeConnectingAndReportsFailures) {
  std::strcpy(cliHost, "127.0.0.1");
  cliPort = 7000 + 65536;  // only the low 16 bits count
  cliConnectDelaySeconds = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cliConnect(), ECONNREFUSED);  // nothing listens
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(cliSocket, -1);
  cliConnectDelaySeconds = 0;
  std::strcpy(cliHost, "no-such-host.invalid");
  EXPECT_NE(cliConnect(), 0);
  // A failed connection shows as a failed password command.
  serverPid = 12345;
  EXPECT_EQ(cliLogin(), 1);
}

TEST_F(AdminClient, InterruptEndsTheWaitsOfTheLogin) {
  setuptest::HangGuard guard;
  std::strcpy(cliHost, "127.0.0.1");
  cliPort = 7000;
  struct Case {
    const char* what;
    int pid;
    int delaySeconds;
  } cases[] = {{"the wait for the pid file", 0, 0}, {"the wait before connecting", 12345, 30}};
  for (const Case& c : cases) {
    serverPid = c.pid;
    cliConnectDelaySeconds = c.delaySeconds;
    ::unlink(kServerPidFile);
    auto start = std::chrono::steady_clock::now();
    {
      setuptest::InterruptLater interrupt(300);
      EXPECT_EQ(cliLogin(), 1) << c.what;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
    EXPECT_EQ(cliSocket, -1) << c.what;
  }
}

TEST_F(AdminClient, RemovesEveryListenerOfTheStandIn) {
  std::string listeners;
  for (int n = 1; n <= 12; ++n) listeners += "webadmin 10.0.0." + std::to_string(n) + ":9000\n";
  ASSERT_TRUE(writeFile(std::string(kStandInState) + "/listeners", listeners));
  setuptest::startAndLogin();
  ASSERT_EQ(cliCommand("config server"), 0);
  ASSERT_EQ(cliCommand("config webadmin"), 0);
  clearStandInCommands();
  EXPECT_EQ(cliRemoveAllListeners("list listeners"), 0);
  std::vector<std::string> expected = {"list listeners"};
  for (int n = 1; n <= 12; ++n)
    expected.push_back("remove listener address 10.0.0." + std::to_string(n) + ":9000");
  expected.push_back("commit");
  EXPECT_EQ(standInCommands(), expected);
  EXPECT_NE(readFile(std::string(kStandInState) + "/state.json").find("\"webadmin\": []"),
            std::string::npos);
  // The listing of an empty context has no table.
  ASSERT_EQ(cliCommand("config webadmin"), 0);
  clearStandInCommands();
  EXPECT_EQ(cliRemoveAllListeners("list listeners"), 0);
  EXPECT_EQ(standInCommands(), (std::vector<std::string>{"list listeners", "commit"}));
}

TEST_F(AdminClient, ListenerTableThatNeverEndsFailsTheListing) {
  setuptest::HangGuard guard;
  ASSERT_TRUE(writeFile(std::string(kStandInState) + "/endless", "list listeners\n"));
  setuptest::startAndLogin();
  ASSERT_EQ(cliCommand("config server"), 0);
  ASSERT_EQ(cliCommand("config webadmin"), 0);
  clearStandInCommands();
  EXPECT_EQ(cliRemoveAllListeners("list listeners"), 1);
  EXPECT_EQ(cliSocket, -1) << "the rest of the table judges no later command";
  EXPECT_EQ(standInCommands(), std::vector<std::string>{"list listeners"})
      << "no listener is removed, nothing committed";
}

TEST_F(AdminClient, QueriesTheFiltersFileOfTheStandIn) {
  setuptest::startAndLogin();
  ASSERT_EQ(cliCommand("config server"), 0);
  EXPECT_EQ(cliQueryFiltersFile("show attr smtpfiltersfile"),
            "/var/opt/zuvane/filters/smtpFilters.zsf");
  ASSERT_TRUE(writeFile(std::string(kStandInState) + "/filters-file", "/srv/f.zsf"));
  EXPECT_EQ(cliQueryFiltersFile("show attr smtpfiltersfile"), "/srv/f.zsf");
}

// A local user who listens on the administration port first gets nothing from the
// wizard: while the port is taken the server is not started (the password step fails
// with its reason), and after a start the login talks only to a listener of the server
// that was started, before it sends a byte. The stand-in keeps running without its own
// listener then, as a real server may.
TEST_F(AdminClient, ListenerOfAnotherUserOnTheCliPortGetsNoPassword) {
  const char* password = "Adm1n-secret";
  for (bool throughThePasswordStep : {true, false}) {
    SCOPED_TRACE(throughThePasswordStep ? "the password step starts the server"
                                        : "the server was started while the port was taken");
    resetWizardWorld();
    serverPid = 0;
    ASSERT_TRUE(writeFile(std::string(kStandInState) + "/listen-fail-stays", ""));
    PortImpostor impostor(7000, 65534, 65534);
    ASSERT_TRUE(impostor.listening());
    if (throughThePasswordStep) {
      PasswordStepFailure why = PasswordStepFailure::kNone;
      if (setAdminPassword(password, &why) == 0) {
        ADD_FAILURE() << "the server was started while another user listened on its port";
        (void)cliLogin();
      } else {
        EXPECT_EQ(why, PasswordStepFailure::kCliPortBusy);
        EXPECT_EQ(readFile(std::string(kStandInState) + "/starts"), "");
      }
    } else {
      std::strcpy(osPathTable[currentOs].loginPassword, password);
      ASSERT_EQ(editServerConfig(kServerConfig), 0);
      ASSERT_EQ(startServer(), 0);
      ASSERT_GT(readServerPid(), 1);
      EXPECT_EQ(cliLogin(), 1);
      EXPECT_EQ(cliSocket, -1);
    }
    EXPECT_EQ(impostor.heard(), "") << "the impostor was told something";
    stopStandIn();
  }
}
