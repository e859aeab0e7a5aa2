// The change of user and group, run in child processes so the test keeps root.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/Daemon.h"
#include "framework/LogClient.h"
#include "support/DaemonProcess.h"
#include "support/TestFiles.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int inChild(Body body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

struct Ids {
  uid_t uid;
  gid_t gid;
};

Ids nobody() {
  passwd* entry = getpwnam("nobody");
  return entry != nullptr ? Ids{entry->pw_uid, entry->pw_gid} : Ids{65534, 65534};
}

TEST(IdentityTest, RootBecomesTheNamedUserAndGroup) {
  ASSERT_EQ(getuid(), 0u);
  Ids target = nobody();
  group* daemonGroup = getgrnam("daemon");
  ASSERT_NE(daemonGroup, nullptr);
  gid_t groupId = daemonGroup->gr_gid;
  EXPECT_EQ(inChild([&] {
              if (Daemon::changeUserGroup("nobody", nullptr) != 1) return 1;
              if (getuid() != target.uid || geteuid() != target.uid) return 2;
              if (getgid() != target.gid) return 3;
              return 0;
            }),
            0);
  EXPECT_EQ(inChild([&] {
              if (Daemon::changeUserGroup("nobody", "daemon") != 1) return 1;
              return getgid() == groupId && getuid() == target.uid ? 0 : 2;
            }),
            0);
}

TEST(IdentityTest, RootsSupplementaryGroupsAreLeftBehind) {
  Ids target = nobody();
  EXPECT_EQ(inChild([&] {
              gid_t rootGroups[] = {0, 4};
              if (setgroups(2, rootGroups) != 0) return 9;
              if (Daemon::changeUserGroup("nobody", nullptr) != 1) return 1;
              gid_t groups[16];
              int count = getgroups(16, groups);
              if (count != 1 || groups[0] != target.gid) return 2;
              return 0;
            }),
            0);
  // Staying root on purpose (-u root) keeps the groups as they are.
  EXPECT_EQ(inChild([&] {
              gid_t rootGroups[] = {0, 4};
              if (setgroups(2, rootGroups) != 0) return 9;
              if (Daemon::changeUserGroup("root", "root") != 1) return 3;
              gid_t groups[16];
              return getgroups(16, groups) == 2 && getuid() == 0 ? 0 : 1;
            }),
            0);
}

// Root that changes to a user takes that user's supplementary groups from the group
// database (as a service manager sets them), not only its primary group.
TEST(IdentityTest, RootTakesTheUsersSupplementaryGroups) {
  Ids target = nobody();
  TempDir dir;
  const std::string groups = dir.file("group");
  // The group database with one more group that lists the user; seen by the child alone.
  ASSERT_TRUE(zuv::test::writeFile(groups, readFile("/etc/group") + "zuvextra:x:47110:nobody\n"));
  EXPECT_EQ(inChild([&] {
              if (unshare(CLONE_NEWNS) != 0) return 8;
              if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 8;
              if (mount(groups.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) return 8;
              gid_t rootGroups[] = {0, 4};
              if (setgroups(2, rootGroups) != 0) return 9;
              if (Daemon::changeUserGroup("nobody", nullptr) != 1) return 1;
              gid_t now[16];
              int count = getgroups(16, now);
              bool primary = false, extra = false;
              for (int i = 0; i < count; ++i) {
                primary = primary || now[i] == target.gid;
                extra = extra || now[i] == 47110;
                if (now[i] == 0 || now[i] == 4) return 2;  // root's groups are gone
              }
              return primary && extra ? 0 : 3;
            }),
            0);
}

// Run as root, a name that the system does not know ends the start (-1), named in an
// error, and nothing changes: the daemon would otherwise go on as root.
TEST(IdentityTest, RootRefusesUnknownNames) {
  struct Case {
    const char* user;
    const char* group;
    std::vector<std::string> logLines;
  } cases[] = {
      {"no-such-user-zuv",
       "no-such-group-zuv",
       {"[ERROR] Could not change user to: no-such-user-zuv (no such user)\r\n",
        "[ERROR] Could not change group to: no-such-group-zuv (no such group)\r\n"}},
      {"nobody",
       "no-such-group-zuv",
       {"[ERROR] Could not change group to: no-such-group-zuv (no such group)\r\n"}},
      {"no-such-user-zuv",
       "root",
       {"[ERROR] Could not change user to: no-such-user-zuv (no such user)\r\n"}},
      {"no-such-user-zuv",
       nullptr,
       {"[ERROR] Could not change user to: no-such-user-zuv (no such user)\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    TempDir dir;
    std::string logPath = dir.file("log");
    EXPECT_EQ(inChild([&] {
                LogClient log("zuvid");
                log.setLogType(LogClient::kFile, logPath.c_str());
                Daemon::setLog(&log);
                int result = Daemon::changeUserGroup(c.user, c.group);
                Daemon::setLog(nullptr);
                if (result != -1) return 1;
                return getuid() == 0 && geteuid() == 0 && getgid() == 0 ? 0 : 2;
              }),
              0);
    std::string content = readFile(logPath);
    for (const std::string& line : c.logLines) {
      EXPECT_NE(content.find(line), std::string::npos) << content;
    }
    EXPECT_EQ(content.find("[INFO]"), std::string::npos) << content;
  }
  EXPECT_EQ(inChild([] { return Daemon::changeUserGroup(nullptr, nullptr) == 0 ? 0 : 1; }), 0);
}

// Started as an ordinary user: a change to names the databases know fails and is
// logged with the names and ids tried; unknown names keep the real ids, with a warning
// each; the start goes on either way.
TEST(IdentityTest, AnOrdinaryUserLogsOnlyTheChangesThatFail) {
  Ids user = nobody();
  struct Case {
    const char* user;
    const char* group;
    int result;
    std::vector<std::string> logLines;  // every line logged
  } cases[] = {
      {"root",
       "root",
       0,
       {"[ERROR] Could not change group to: root (id=0)\r\n",
        "[ERROR] Could not change user to: root (id=0)\r\n"}},
      // The warnings name the ids that are kept.
      {"no-such-user-zuv",
       "no-such-group-zuv",
       1,
       {"[WARNING] Could not change user to: no-such-user-zuv (no such user); keeping user id " +
            std::to_string(user.uid) + "\r\n",
        "[WARNING] Could not change group to: no-such-group-zuv (no such group); keeping group "
        "id " +
            std::to_string(user.gid) + "\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    TempDir dir;
    std::string logPath = dir.file("log");
    chmod(dir.path().c_str(), 0777);
    EXPECT_EQ(inChild([&] {
                if (setgid(user.gid) != 0 || setuid(user.uid) != 0) return 9;
                LogClient log("zuvid");
                log.setLogType(LogClient::kFile, logPath.c_str());
                Daemon::setLog(&log);
                int result = Daemon::changeUserGroup(c.user, c.group);
                Daemon::setLog(nullptr);
                if (result != c.result) return 1;
                return getuid() == user.uid ? 0 : 2;
              }),
              0);
    std::string content = readFile(logPath);
    for (const std::string& line : c.logLines) {
      EXPECT_NE(content.find(line), std::string::npos) << content;
    }
    size_t lines = 0;
    for (char ch : content) lines += ch == '\n';
    EXPECT_EQ(lines, c.logLines.size()) << content;
  }
}

}  // namespace
