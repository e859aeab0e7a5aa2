// The walk to a file the server names: accepted inside the server's folder only, and
// everything after it done in the folder walked to, whatever the path names by then.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SetupTestUtil.h"
#include "setup/ops/RelayScript.h"
#include "setup/ops/ScratchFile.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/ServerFolderFile.h"
#include "support/AccountProcess.h"
#include "support/WizardWorld.h"

using namespace zuv::test;

namespace {

const char* const kFolder = "/var/opt/zuvane/filters";
const std::string kPath = std::string(kFolder) + "/smtpFilters.zsf";

}  // namespace

// A link swapped in for the folder after the walk changes nothing: the file read and the
// temporary written are those of the folder walked to, which is also where the new
// content takes the file's place, while the folder the link leads to is never touched.
TEST(ServerFolderFile, TakesOnlyTheFilesItWalkedTo) {
  setuptest::SystemLog log;
  ASSERT_EQ(::mkdir(kFolder, 0755), 0);
  ASSERT_EQ(::mkdir("/var/opt/elsewhere", 0755), 0);
  ASSERT_TRUE(writeFile(kPath, "event onEhlo {}\n"));
  ASSERT_TRUE(writeFile("/var/opt/elsewhere/smtpFilters.zsf", "root:secret\n"));

  {
    ScratchFile scratch(kPath.c_str(), "/var/opt/zuvane/");
    ASSERT_TRUE(scratch.isOpen());
    ASSERT_EQ(::rename(kFolder, "/var/opt/zuvane/filters.walked"), 0);
    ASSERT_EQ(::symlink("/var/opt/elsewhere", kFolder), 0);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, scratch.in()), nullptr);
    EXPECT_STREQ(line, "event onEhlo {}\n");
    std::fputs("replaced\n", scratch.out());
    EXPECT_EQ(scratch.replace(), 0);
  }
  EXPECT_EQ(readFile("/var/opt/zuvane/filters.walked/smtpFilters.zsf"), "replaced\n");
  EXPECT_EQ(readFile("/var/opt/elsewhere/smtpFilters.zsf"), "root:secret\n");
  EXPECT_EQ(namesIn("/var/opt/elsewhere"), std::vector<std::string>{"smtpFilters.zsf"});
  EXPECT_EQ(namesIn("/var/opt/zuvane/filters.walked"), std::vector<std::string>{"smtpFilters.zsf"});
  EXPECT_EQ(log.entries(), std::vector<std::string>{});

  ::unlink(kFolder);
  ::unlink("/var/opt/elsewhere/smtpFilters.zsf");
  ::unlink("/var/opt/zuvane/filters.walked/smtpFilters.zsf");
  ::rmdir("/var/opt/elsewhere");
  ::rmdir("/var/opt/zuvane/filters.walked");
}

TEST(ServerFolderFile, RefusesWhatIsNotInsideTheFolder) {
  setuptest::SystemLog log;
  ASSERT_EQ(::mkdir(kFolder, 0755), 0);
  ASSERT_TRUE(writeFile("/var/opt/zuvane/plain", ""));
  struct Case {
    std::string path;
    std::string reason;  // "" when accepted
  } cases[] = {
      {kPath, ""},
      {"/var/opt/zuvane/./filters//x", ""},
      {"/var/opt/zuvane/new.zsf", ""},
      {"filters/x", "it is not an absolute path"},
      {"/var/opt/zuvane/filters/../x", "its path holds '..'"},
      {"/var/opt/zuvanex/filters/x", "it is not inside the server's folder /var/opt/zuvane/"},
      {"/var/opt/zuvane/", "it is not inside the server's folder /var/opt/zuvane/"},
      {"/var/opt/zuvane/plain/x", "/var/opt/zuvane/plain is not a folder"},
      {"/var/opt/zuvane/missing/x", "/var/opt/zuvane/missing: No such file or directory"},
  };
  for (const Case& c : cases) {
    ServerFolderFile inside(c.path, "/var/opt/zuvane/");
    EXPECT_EQ(inside.found(), c.reason.empty()) << c.path;
    std::vector<std::string> logged;
    if (!c.reason.empty())
      logged.push_back("<11>WIZARD: Unable to replace " + c.path + ": " + c.reason);
    EXPECT_EQ(log.entries(), logged) << c.path;
  }
  ::unlink("/var/opt/zuvane/plain");
  ::rmdir(kFolder);
}

namespace {

// A folder of the server's account on the way to a file the wizard replaces, and a link
// beside it to a folder of root's holding a root-owned file of the same name: the account
// swaps the two (RENAME_EXCHANGE) in a loop while the wizard replaces the file.
struct SwappedFolder {
  const char* what;
  const char* folder;  // inside the server's folder /var/opt/zuvane
  const char* name;    // the file's name in it
  int (*replace)();
};

const char* const kRootFolder = "/var/opt/rootfolder";
const char* const kRootText = "root:secret:0:0\n";

int replaceFiltersFile() {
  return rewriteFiltersFile("/var/opt/zuvane/filters/smtpFilters.zsf", "\tif (anyof())\n",
                            "/var/opt/zuvane/");
}

int replaceConfiguration() { return editServerConfig(kServerConfig); }

// What is wrong with root's folder and its file (made with inode `inode`), "" when they
// are as they were made.
std::string rootFolderChange(const std::string& name, ino_t inode) {
  if (namesIn(kRootFolder) != std::vector<std::string>{name}) {
    std::string names;
    for (const std::string& left : namesIn(kRootFolder)) names += " " + left;
    return "root's folder holds:" + names;
  }
  struct stat info {};
  std::string path = std::string(kRootFolder) + "/" + name;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "root's file is gone";
  if (info.st_ino != inode) return "root's file was replaced";
  if (info.st_uid != 0 || info.st_gid != 0) return "root's file was given away";
  if ((info.st_mode & 07777) != 0600) return "root's file has another mode";
  if (readFile(path) != kRootText) return "root's file was rewritten";
  return {};
}

}  // namespace

// Whatever the walk finds, every step after it works in the folder walked to: nothing is
// created, replaced or removed in root's folder, and root's file keeps its content, owner
// and mode, for both files the wizard replaces in the server's folder.
TEST(ServerFolderFile, FolderSwappedForALinkInALoopNeverLeadsOutside) {
  const SwappedFolder cases[] = {
      {"the filters file", "/var/opt/zuvane/filters", "smtpFilters.zsf", replaceFiltersFile},
      {"the configuration file", "/var/opt/zuvane/run", "zuvane.cfg", replaceConfiguration},
  };
  ASSERT_EQ(initOsPaths(), 0);  // the configuration's folder is the server's of Linux
  constexpr int kRounds = 3000;
  for (const SwappedFolder& c : cases) {
    SCOPED_TRACE(c.what);
    resetWizardWorld();
    const std::string folder = c.folder;
    const std::string link = folder + ".swap";
    const std::string file = folder + "/" + c.name;
    // The server's account owns the server's folder, the folder on the way and the file.
    ::mkdir(c.folder, 0755);
    ASSERT_TRUE(writeFile(file, "services = ( a )\nevent onEhlo {}\n", 0640));
    for (const std::string& path : {std::string("/var/opt/zuvane"), folder, file}) {
      ASSERT_EQ(::chown(path.c_str(), zuvaneUid(), zuvaneGid()), 0) << path;
    }
    ASSERT_EQ(::mkdir(kRootFolder, 0755), 0);
    const std::string rootFile = std::string(kRootFolder) + "/" + c.name;
    ASSERT_TRUE(writeFile(rootFile, kRootText, 0600));
    struct stat made {};
    ASSERT_EQ(::stat(rootFile.c_str(), &made), 0);
    ASSERT_EQ(::symlink(kRootFolder, link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), zuvaneUid(), zuvaneGid()), 0);

    int replaced = 0;
    std::string change;
    int round = 0;
    {
      AccountProcess swapper(zuvaneUid(), zuvaneGid(), [&](int ready) {
        if (::write(ready, "1", 1) != 1) return;
        for (;;) {
          ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
      });
      ASSERT_TRUE(swapper.ready());
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (; round < kRounds && change.empty() && std::chrono::steady_clock::now() < end; ++round) {
        if (c.replace() == 0) ++replaced;
        change = rootFolderChange(c.name, made.st_ino);
      }
    }
    EXPECT_EQ(change, "") << "after " << round << " rounds";
    if (change.empty()) {
      EXPECT_GT(replaced, 0) << "the file was replaced whenever the walk found the folder";
    }

    // The folder back in its place, the rest as it was.
    struct stat info {};
    if (::lstat(c.folder, &info) == 0 && S_ISLNK(info.st_mode)) {
      ASSERT_EQ(::renameat2(AT_FDCWD, c.folder, AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    ::unlink(link.c_str());
    for (const std::string& name : namesIn(kRootFolder)) {
      ::unlink((std::string(kRootFolder) + "/" + name).c_str());
    }
    ::rmdir(kRootFolder);
    ::chown("/var/opt/zuvane", 0, 0);
    ::chown(c.folder, 0, 0);
  }
  ::unlink("/var/opt/zuvane/filters/smtpFilters.zsf");
  ::rmdir("/var/opt/zuvane/filters");
}
