// Installation of the sendmail wrapper, in the world's overlay on /usr/sbin and tmpfs on
// /opt: every arrangement of the system's sendmail and its backup names.
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "SetupTestUtil.h"
#include "setup/ops/SendmailWrapper.h"
#include "support/PrivateNamespace.h"
#include "support/WizardWorld.h"

using namespace zuv::test;

namespace {

// What /usr/sbin holds under sendmail*: name -> "link:<target>" or "file:<content>".
using Entries = std::map<std::string, std::string>;

// Lists the /usr/sbin entries whose names start with "sendmail". A link maps to "link:" plus its
// target, anything else to "file:" plus its content. A missing folder gives an empty map. std::map
// keeps names sorted, so two listings compare equal whatever order readdir returns.
Entries sendmailEntries() {
  Entries entries;
  DIR* dir = ::opendir("/usr/sbin");
  if (dir == nullptr) return entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, 8, "sendmail") != 0) continue;
    std::string path = "/usr/sbin/" + name;
    char target[4096];
    // readlink adds no terminating NUL, so the target is taken by its length. A negative result
    // means the entry is no link, and it is read as a file.
    ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    entries[name] = length >= 0 ? "link:" + std::string(target, length) : "file:" + readFile(path);
  }
  ::closedir(dir);
  return entries;
}

void clearSendmailEntries() {
  // Removes every entry that sendmailEntries finds, so each case starts from an empty arrangement.
  for (const auto& [name, what] : sendmailEntries()) ::unlink(("/usr/sbin/" + name).c_str());
}

// Both prefixes, "link:" and "file:", are five characters long, so substr(5) gives the target or
// the content. Files are made with mode 0755.
void make(const Entries& entries) {
  for (const auto& [name, what] : entries) {
    std::string path = "/usr/sbin/" + name;
    if (what.compare(0, 5, "link:") == 0) {
      ASSERT_EQ(::symlink(what.substr(5).c_str(), path.c_str()), 0) << path;
    } else {
      ASSERT_TRUE(writeFile(path, what.substr(5), 0755)) << path;
    }
  }
}

// The entry expected once /usr/sbin/sendmail links to the wrapper.
const std::string kLink = std::string("link:") + kSendmailWrapper;

using setuptest::SystemLog;

}  // namespace

TEST(SendmailWrapper, InstallsTheLinkAndKeepsTheOldSendmail) {
  // Each before is made in a cleared /usr/sbin, and after lists everything expected once the call
  // is done. Backup names are taken in order: sendmail.beforezuvane, then the same name with 1
  // appended. Any existing entry occupies a name, a dangling link included. A link whose target a
  // backup already links to is removed, not backed up again.
  struct Case {
    const char* what;
    Entries before;
    Entries after;
  } cases[] = {
      {"no sendmail: only the link", {}, {{"sendmail", kLink}}},
      {"a regular sendmail is kept under the backup name",
       {{"sendmail", "file:system"}},
       {{"sendmail", kLink}, {"sendmail.beforezuvane", "file:system"}}},
      {"an existing backup name: the next one with 1 appended",
       {{"sendmail", "file:system"}, {"sendmail.beforezuvane", "file:older"}},
       {{"sendmail", kLink},
        {"sendmail.beforezuvane", "file:older"},
        {"sendmail.beforezuvane1", "file:system"}}},
      {"a dangling link takes up a backup name",
       {{"sendmail", "file:system"}, {"sendmail.beforezuvane", "link:/nowhere"}},
       {{"sendmail", kLink},
        {"sendmail.beforezuvane", "link:/nowhere"},
        {"sendmail.beforezuvane1", "file:system"}}},
      {"a link to another program is kept under the backup name",
       {{"sendmail", "link:/usr/lib/othermta/sendmail"}},
       {{"sendmail", kLink}, {"sendmail.beforezuvane", "link:/usr/lib/othermta/sendmail"}}},
      {"a link whose target a backup keeps already is removed",
       {{"sendmail", "link:/usr/lib/othermta/sendmail"},
        {"sendmail.beforezuvane", "file:older"},
        {"sendmail.beforezuvane1", "link:/usr/lib/othermta/sendmail"}},
       {{"sendmail", kLink},
        {"sendmail.beforezuvane", "file:older"},
        {"sendmail.beforezuvane1", "link:/usr/lib/othermta/sendmail"}}},
      {"a link to the wrapper is left alone",
       {{"sendmail", kLink}, {"sendmail.beforezuvane", "file:older"}},
       {{"sendmail", kLink}, {"sendmail.beforezuvane", "file:older"}}},
  };
  for (const Case& c : cases) {
    clearSendmailEntries();
    make(c.before);
    // The wrapper is reset to root's ownership and mode 0755 before each run. The owner, group and
    // set-group-id mode checked below are therefore the ones setupSendmailWrapper gave it in that
    // case.
    ASSERT_EQ(::chown(kSendmailWrapper, 0, 0), 0);
    ASSERT_EQ(::chmod(kSendmailWrapper, 0755), 0);
    EXPECT_EQ(setupSendmailWrapper(1), 0) << c.what;
    EXPECT_EQ(sendmailEntries(), c.after) << c.what;
    struct stat wrapper {};
    ASSERT_EQ(::stat(kSendmailWrapper, &wrapper), 0);
    // Root's own, in the server's group, set-group-id: the account cannot rewrite it.
    EXPECT_EQ(wrapper.st_uid, 0u) << c.what;
    EXPECT_EQ(wrapper.st_gid, zuvaneGid()) << c.what;
    EXPECT_EQ(wrapper.st_mode & 07777, 02755u) << c.what;
  }
}

TEST(SendmailWrapper, AnswerNoChangesNothing) {
  clearSendmailEntries();
  make({{"sendmail", "file:system"}});
  ASSERT_EQ(::chown(kSendmailWrapper, 0, 0), 0);
  ASSERT_EQ(::chmod(kSendmailWrapper, 0755), 0);
  // Argument 0 is the answer no: the call still returns 0, and neither /usr/sbin nor the wrapper's
  // owner or mode change.
  EXPECT_EQ(setupSendmailWrapper(0), 0);
  EXPECT_EQ(sendmailEntries(), (Entries{{"sendmail", "file:system"}}));
  struct stat wrapper {};
  ASSERT_EQ(::stat(kSendmailWrapper, &wrapper), 0);
  EXPECT_EQ(wrapper.st_uid, 0u);
  EXPECT_EQ(wrapper.st_mode & 07777, 0755u);
}

TEST(SendmailWrapper, FailuresAndWhatTheyLeave) {
  SystemLog log;
  // Without the wrapper the change of owner fails: nothing else is touched.
  clearSendmailEntries();
  make({{"sendmail", "file:system"}});
  // Moving the wrapper away makes its change of owner fail, and that is the first step. The rename
  // back comes before the later cases, which need the wrapper in place.
  ASSERT_EQ(::rename(kSendmailWrapper, "/opt/zuvane/bin/wrapper.away"), 0);
  EXPECT_EQ(setupSendmailWrapper(1), -1);
  EXPECT_EQ(sendmailEntries(), (Entries{{"sendmail", "file:system"}}));
  ASSERT_EQ(::rename("/opt/zuvane/bin/wrapper.away", kSendmailWrapper), 0);
  // LOG_USER | LOG_ERR is priority 11.
  EXPECT_EQ(log.entries(),
            std::vector<std::string>{"<11>WIZARD: Unable to chown /opt/zuvane/bin/sendmail"});

  // With /usr/sbin read-only, each change there fails; the wrapper's owner and mode are
  // set already, and only the rename fails without a log entry.
  struct Case {
    const char* what;
    Entries before;
    std::vector<std::string> logged;
  } cases[] = {
      {"the link cannot be made",
       {},
       {"<11>WIZARD: Unable to symlink /opt/zuvane/bin/sendmail to /usr/sbin/sendmail"}},
      {"the system's sendmail cannot be moved", {{"sendmail", "file:system"}}, {}},
      {"the system's link cannot be removed",
       {{"sendmail", "link:/usr/lib/x"}, {"sendmail.beforezuvane", "link:/usr/lib/x"}},
       {"<11>WIZARD: Unable to unlink file '/usr/sbin/sendmail'"}},
  };
  for (const Case& c : cases) {
    clearSendmailEntries();
    make(c.before);
    ASSERT_EQ(::chmod(kSendmailWrapper, 0755), 0);
    // Only the /usr/sbin bind mount becomes read-only. It is made writable again before
    // sendmailEntries runs, so the comparison sees what the failed call left.
    ASSERT_EQ(::mount("none", "/usr/sbin", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(setupSendmailWrapper(1), -1) << c.what;
    ASSERT_EQ(::mount("none", "/usr/sbin", nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
    EXPECT_EQ(sendmailEntries(), c.before) << c.what;
    EXPECT_EQ(log.entries(), c.logged) << c.what;
    struct stat wrapper {};
    ASSERT_EQ(::stat(kSendmailWrapper, &wrapper), 0);
    // Mode 02755 shows that the wrapper's owner and mode were set before the first change in
    // /usr/sbin failed.
    EXPECT_EQ(wrapper.st_mode & 07777, 02755u) << c.what;
  }

  // All 100 backup names taken: every backup and the system's sendmail stay as they are.
  Entries taken = {{"sendmail", "file:system"}, {"sendmail.beforezuvane", "file:b"}};
  // The base name plus 1 through 99 make 100 taken names, so no backup name is free and the
  // system's sendmail is not moved.
  for (int n = 1; n < 100; ++n) taken["sendmail.beforezuvane" + std::to_string(n)] = "file:b";
  clearSendmailEntries();
  make(taken);
  EXPECT_EQ(setupSendmailWrapper(1), -1);
  EXPECT_EQ(sendmailEntries(), taken);
  EXPECT_EQ(log.entries(),
            std::vector<std::string>{"<11>WIZARD: No free backup name for /usr/sbin/sendmail"});
  clearSendmailEntries();
}

// A folder on the wrapper's path that another account may change (it could put a file of
// its own under the wrapper's name): root's sendmail is not linked there.
TEST(SendmailWrapper, WrapperInAFolderAnotherAccountMayChangeIsNotLinked) {
  // Three ways another account could change the wrapper's path: bin owned by the server's account,
  // /opt/zuvane writable by its group, and bin writable by others.
  struct Case {
    const char* folder;
    unsigned uid;
    unsigned mode;
  } cases[] = {{"/opt/zuvane/bin", zuvaneUid(), 0755},
               {"/opt/zuvane", 0, 0775},
               {"/opt/zuvane/bin", 0, 0757}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.uid) + " " +
                 std::to_string(c.mode));
    SystemLog log;
    clearSendmailEntries();
    make({{"sendmail", "file:system"}});
    ASSERT_EQ(::chown(c.folder, c.uid, 0), 0);
    ASSERT_EQ(::chmod(c.folder, c.mode), 0);
    EXPECT_EQ(setupSendmailWrapper(1), -1);
    // Owner and mode go back to root and 0755 before the entries are checked, so a failing check
    // does not leave a changeable folder for the next case.
    ASSERT_EQ(::chown(c.folder, 0, 0), 0);
    ASSERT_EQ(::chmod(c.folder, 0755), 0);
    EXPECT_EQ(sendmailEntries(), (Entries{{"sendmail", "file:system"}}));
    // The logged reason names the folder found changeable, not the wrapper itself.
    EXPECT_EQ(log.entries(),
              std::vector<std::string>{std::string("<11>WIZARD: Unable to link /usr/sbin/sendmail "
                                                   "to /opt/zuvane/bin/sendmail: ") +
                                       c.folder + " may be changed by another account than root"});
  }
  clearSendmailEntries();
}

TEST(SendmailWrapper, WrapperThatIsNotARegularFileIsRefused) {
  SystemLog log;
  setuptest::HangGuard guard;
  // The real wrapper is moved aside so that each planted object (a link, a FIFO, a folder) takes
  // its name. It is moved back after the loop.
  ASSERT_EQ(::rename(kSendmailWrapper, "/opt/zuvane/bin/wrapper.away"), 0);
  for (setuptest::Planted what :
       {setuptest::Planted::kLink, setuptest::Planted::kFifo, setuptest::Planted::kDirectory}) {
    SCOPED_TRACE(setuptest::nameOf(what));
    clearSendmailEntries();
    make({{"sendmail", "file:system"}});
    setuptest::plant(what, kSendmailWrapper);
    // Each kind of planted object fails at the change of owner, with the same log entry as a
    // missing wrapper.
    EXPECT_EQ(setupSendmailWrapper(1), -1);
    // Nothing became set-id, and nothing else was touched.
    setuptest::expectPlantedUnchanged(what, kSendmailWrapper);
    EXPECT_EQ(sendmailEntries(), (Entries{{"sendmail", "file:system"}}));
    EXPECT_EQ(log.entries(),
              std::vector<std::string>{"<11>WIZARD: Unable to chown /opt/zuvane/bin/sendmail"});
    setuptest::unplant(kSendmailWrapper);
  }
  ASSERT_EQ(::rename("/opt/zuvane/bin/wrapper.away", kSendmailWrapper), 0);
  clearSendmailEntries();
}
