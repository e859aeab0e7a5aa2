// The checks of what is typed on the screens, and the dialogs that report them.
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "WizardFixture.h"
#include "support/PortImpostor.h"
#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

// A program that already accepts connections on a port, as the wizard's port probe
// finds it; it counts the connections, each of which is one probe of the wizard.
class Listener {
 public:
  explicit Listener(int port) : fd(listenTcp(INADDR_ANY, port)) { bound = fd >= 0; }
  ~Listener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Takes the connections that are waiting and answers how many came so far.
  int connections() {
    pollfd waiting{fd, POLLIN, 0};
    while (fd >= 0 && ::poll(&waiting, 1, 0) == 1) {
      int connection = ::accept(fd, nullptr, nullptr);
      if (connection < 0) break;
      ::close(connection);
      ++accepted;
    }
    return accepted;
  }
  // Waits up to `timeoutMs` for more than `count` connections.
  bool waitForMoreThan(int count, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (connections() <= count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool bound = false;

 private:
  int fd = -1;
  int accepted = 0;
};

TEST_F(WizardTest, PasswordScreenRejectsDifferingAndBlankPasswords) {
  struct Case {
    const char* first;
    const char* second;
    const char* message;
  };
  const Case cases[] = {
      {"abc", "abd", "Passwords do not match!"},    {"abc", "", "Passwords do not match!"},
      {"", "abc", "Passwords do not match!"},       {"Secret", "secret", "Passwords do not match!"},
      {"", "", "A blank password is not allowed!"},
  };
  WizardTerminal t;
  ASSERT_TRUE(t.waitFor(kPasswordTitle));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.second);
    t.key("BSpace", 8);
    t.type(c.first);
    t.key("Tab");
    t.key("BSpace", 8);
    t.type(c.second);
    t.keys({"Tab", "Enter"});
    ASSERT_TRUE(t.waitFor(c.message)) << t.screen();
    EXPECT_NE(t.screen().find("Error!"), std::string::npos);
    // The box is as wide as its text and its margins.
    std::string top = "l" + std::string(std::string(c.message).size(), 'q') + "k";
    EXPECT_NE(t.screen().find(top), std::string::npos) << t.screen();
    // Keys other than Enter and Space leave the box open.
    t.keys({"Tab", "a", "Down"});
    EXPECT_FALSE(t.waitForGone(c.message, 300));
    t.key("Space");
    ASSERT_TRUE(t.waitForGone(c.message)) << t.screen();
    ASSERT_TRUE(t.waitFor(kPasswordTitle));
  }
  // The fields keep their texts after a failed check; the screen stays.
  EXPECT_EQ(t.screen().find(kDomainTitle), std::string::npos);
}

TEST_F(WizardTest, DomainScreenReportsTheFirstEmptyField) {
  WizardTerminal t;
  ASSERT_TRUE(passPasswordScreen(t)) << t.screen();
  // An empty domain is reported first, though the postmaster password is empty too.
  t.key("BSpace", 12);
  t.key("Tab", 4);
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("A blank domain is not allowed!")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kDomainTitle));
  // Back on the domain field; once the location is typed in, it no longer follows.
  t.type("ex.org");
  t.key("Tab");
  ASSERT_TRUE(t.waitFor("Domain Location:/var/opt/zuvane/domains/ex.org/")) << t.screen();
  t.key("BSpace", 40);
  t.key("Tab", 3);
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("A blank domain location is not allowed!")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kDomainTitle));
  // Back on the location field.
  t.type("/srv/mail/");
  t.key("Tab", 3);
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("A blank password is not allowed!")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kDomainTitle));
  EXPECT_NE(t.screen().find("Domain Location:/srv/mail/"), std::string::npos) << t.screen();
  // Back on the postmaster field.
  t.type(kPostmasterPassword);
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kAliasTitle)) << t.screen();
  EXPECT_NE(t.screen().find("\"ex.org\""), std::string::npos) << t.screen();
}

TEST_F(WizardTest, PortFieldsAcceptOnlyNumbersUpTo65535) {
  WizardTerminal t;
  ASSERT_TRUE(passPasswordScreen(t) && passDomainScreen(t) && passAliasScreen(t)) << t.screen();
  const char* kMessage = "The port must be a valid number in [0-65535] range!";
  struct Case {
    const char* title;
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {kWebAdminTitle, "8a0", false},   {kWebAdminTitle, "", false},
      {kWebAdminTitle, "65536", false}, {kWebAdminTitle, "99999", false},
      {kWebAdminTitle, "00080", true},  {kSmtpTitle, "x", false},
      {kSmtpTitle, "65535", true},
  };
  bool inField = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " " + c.text);
    ASSERT_TRUE(t.waitFor(c.title)) << t.screen();
    if (!inField) t.key("Tab");
    t.key("BSpace", 5);
    t.type(c.text);
    t.keys({"Tab", "Enter"});
    if (c.accepted) {
      ASSERT_TRUE(t.waitForGone(c.title)) << t.screen();
      inField = false;
    } else {
      ASSERT_TRUE(t.waitFor(kMessage)) << t.screen();
      t.key("Enter");
      ASSERT_TRUE(t.waitForGone(kMessage));
      inField = true;  // the cursor is back in the port field
    }
  }
  ASSERT_TRUE(passServicesScreen(t, {false, false, false}, kRelayTitle)) << t.screen();
  ASSERT_TRUE(passRelayScreen(t, {false, false})) << t.screen();
  t.keys({"Tab", "Enter"});  // No: no sendmail wrapper
  ASSERT_TRUE(t.waitFor("--> configuring SMTP ... DONE")) << t.screen();
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();
  ExpectedRun run;
  run.webAdmin = "0.0.0.0:80";
  run.smtp = "0.0.0.0:65535";
  run.services[0] = run.services[1] = run.services[2] = false;
  run.relay = false;
  EXPECT_EQ(standInCommands(), expectedCommands(run));
  EXPECT_EQ(readFile("/usr/sbin/sendmail"), kSystemSendmailText) << "No changes nothing";
  EXPECT_EQ(readFile(kFiltersFile), kFiltersText) << "no network marked, no relay method";
}

TEST_F(WizardTest, BusyPortOffersRetryAndBack) {
  WizardTerminal t;
  ASSERT_TRUE(passPasswordScreen(t) && passDomainScreen(t) && passAliasScreen(t)) << t.screen();
  Listener other(9000);
  ASSERT_TRUE(other.bound);
  const std::string text =
      "There is already an application that binds the 9000 port on the selected interface "
      "0.0.0.0. Please stop that application and remove it from the automatic startup "
      "daemons at boot. More information about stopping common applications can be found "
      "in the /opt/zuvane/share/doc/REMOVE-OTHERS.txt document.";
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor("Warning!")) << t.screen();
  EXPECT_TRUE(showsFlowing(t.screen(), text)) << t.screen();
  EXPECT_NE(t.screen().find("Retry"), std::string::npos);
  // Retry while the port is still taken probes it again and shows the box again: the
  // probe tells a box drawn anew from one that never left.
  int probes = other.connections();
  t.key("Enter");
  EXPECT_TRUE(other.waitForMoreThan(probes, 5000)) << "Retry did not probe the port again";
  EXPECT_TRUE(t.waitFor("Warning!", 5000)) << t.screen();
  // Back returns to the screen with the cursor in the port field.
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitForGone("Warning!")) << t.screen();
  ASSERT_TRUE(t.waitFor(kWebAdminTitle));
  t.type("1");
  EXPECT_TRUE(t.waitFor("90001")) << t.screen();
  t.key("BSpace");
  // The next box starts on Retry again; once the other program is gone, Retry leads on
  // to the SMTP screen without the loopback question.
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor("Warning!")) << t.screen();
  other.close();
  t.key("Enter");
  EXPECT_TRUE(t.waitFor(kSmtpTitle)) << t.screen();
}

TEST_F(WizardTest, LoopbackInterfaceAsksForConfirmation) {
  WizardTerminal t;
  ASSERT_TRUE(passPasswordScreen(t) && passDomainScreen(t) && passAliasScreen(t)) << t.screen();
  struct Case {
    const char* title;
    const char* question;
    const char* next;
  };
  const Case cases[] = {
      {kWebAdminTitle,
       "Selecting 127.0.0.1 will enable access to WebAdmin interface only from this machine "
       "and not remotely from other machines. Are you sure?",
       kSmtpTitle},
      {kSmtpTitle,
       "Selecting 127.0.0.1 will enable access to SMTP service only from this machine and not "
       "remotely from other machines. Are you sure?",
       kServicesTitle},
      {kPop3Title,
       "Selecting 127.0.0.1 will enable access to POP3 service only from this machine and not "
       "remotely from other machines. Are you sure?",
       kRelayTitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.title == kPop3Title) {
      ASSERT_TRUE(passServicesScreen(t, {true, false, false}, kPop3Title)) << t.screen();
    }
    ASSERT_TRUE(t.waitFor(c.title)) << t.screen();
    t.key("Down");
    ASSERT_TRUE(t.waitFor("$ lo ")) << t.screen();
    t.keys({"Tab", "Tab", "Enter"});
    ASSERT_TRUE(t.waitFor("WARNING!")) << t.screen();
    EXPECT_TRUE(showsFlowing(t.screen(), c.question)) << t.screen();
    // Enter at once answers No: back to the screen, the focus on the interface list.
    t.key("Enter");
    ASSERT_TRUE(t.waitForGone("WARNING!")) << t.screen();
    ASSERT_TRUE(t.waitFor(c.title));
    t.key("Up");
    ASSERT_TRUE(t.waitFor("$ all ")) << t.screen();
    t.key("Down");
    ASSERT_TRUE(t.waitFor("$ lo ")) << t.screen();
    // TAB then Space answers Yes.
    t.keys({"Tab", "Tab", "Enter"});
    ASSERT_TRUE(t.waitFor("WARNING!")) << t.screen();
    t.keys({"Tab", "Space"});
    ASSERT_TRUE(t.waitFor(c.next)) << t.screen();
  }
}

}  // namespace
}  // namespace zuv::test
