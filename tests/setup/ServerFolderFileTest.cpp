// The walk to a file the server names: accepted inside the server's folder only, and the
// files opened by path afterwards taken only when they are those walked to.
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SetupTestUtil.h"
#include "setup/ops/ServerFolderFile.h"
#include "support/WizardWorld.h"

using namespace zuv::test;

namespace {

const char* const kFolder = "/var/opt/zuvane/filters";
const std::string kPath = std::string(kFolder) + "/smtpFilters.zsf";
const std::string kTemporary = kPath + ".zuvsetup-new";

// A stream of `path` opened with `mode`, closed at the end of the scope.
struct Stream {
  Stream(const std::string& path, const char* mode) : file(std::fopen(path.c_str(), mode)) {}
  ~Stream() {
    if (file != nullptr) std::fclose(file);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  FILE* file;
};

}  // namespace

// A link swapped in for the folder after the walk makes the paths name other files: the
// file read and the temporary written through them are refused.
TEST(ServerFolderFile, TakesOnlyTheFilesItWalkedTo) {
  setuptest::SystemLog log;
  ASSERT_EQ(::mkdir(kFolder, 0755), 0);
  ASSERT_EQ(::mkdir("/var/opt/elsewhere", 0755), 0);
  ASSERT_TRUE(writeFile(kPath, "event onEhlo {}\n"));
  ASSERT_TRUE(writeFile("/var/opt/elsewhere/smtpFilters.zsf", "root:secret\n"));

  ServerFolderFile inside(kPath, "/var/opt/zuvane/");
  ASSERT_TRUE(inside.found());
  Stream original(kPath, "r");
  Stream temporary(kTemporary, "w");
  ASSERT_NE(original.file, nullptr);
  ASSERT_NE(temporary.file, nullptr);
  EXPECT_TRUE(inside.holds(original.file, temporary.file, ".zuvsetup-new"));
  EXPECT_EQ(log.entries(), std::vector<std::string>{});

  ASSERT_EQ(::rename(kFolder, "/var/opt/zuvane/filters.walked"), 0);
  ASSERT_EQ(::symlink("/var/opt/elsewhere", kFolder), 0);
  Stream other(kPath, "r");
  Stream otherTemporary(kTemporary, "w");
  ASSERT_NE(other.file, nullptr);
  ASSERT_NE(otherTemporary.file, nullptr);
  EXPECT_FALSE(inside.holds(other.file, temporary.file, ".zuvsetup-new"));
  EXPECT_FALSE(inside.holds(original.file, otherTemporary.file, ".zuvsetup-new"));
  const std::string refused = "<11>WIZARD: Unable to replace " + kPath + ": ";
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{
                refused + "it was swapped while it was opened",
                refused + "its temporary smtpFilters.zsf.zuvsetup-new was not made beside it"}));

  ::unlink(kFolder);
  for (const char* path : {"/var/opt/elsewhere/smtpFilters.zsf",
                           "/var/opt/elsewhere/smtpFilters.zsf.zuvsetup-new",
                           "/var/opt/zuvane/filters.walked/smtpFilters.zsf",
                           "/var/opt/zuvane/filters.walked/smtpFilters.zsf.zuvsetup-new"}) {
    ::unlink(path);
  }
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
    if (!c.reason.empty()) logged.push_back("<11>WIZARD: Unable to replace " + c.path + ": " + c.reason);
    EXPECT_EQ(log.entries(), logged) << c.path;
  }
  ::unlink("/var/opt/zuvane/plain");
  ::rmdir(kFolder);
}
