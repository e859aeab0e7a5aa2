// Putting a header in front of a message file, step by step, and the result text that
// each step gives when it fails.
#include "dkdaemons/DKMessageFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "framework/MessageFile.h"
#include "support/DaemonProcess.h"

namespace {

using zuv::test::readFile;
using zuv::test::writeFile;

// The header goes in front of the file that was read, and of nothing else: a change of
// the file under the path since it was read stops at CHANGED, a path that names nothing
// at OPEN_MESSAGE, and the file under the path is left as it is.
TEST(DKMessageFileTest, TheHeaderGoesInFrontOfTheFileReadOnly) {
  enum Change { kNone, kRenamedOver, kRemoved, kCut, kGrown, kFolderAtTemporary };
  struct Case {
    const char* what;
    Change change;
    DKMessageFile::Step step;
  } cases[] = {
      {"unchanged", kNone, DKMessageFile::DONE},
      {"another file renamed over it", kRenamedOver, DKMessageFile::CHANGED},
      {"removed", kRemoved, DKMessageFile::OPEN_MESSAGE},
      {"cut since it was read", kCut, DKMessageFile::CHANGED},
      {"grown since it was read", kGrown, DKMessageFile::CHANGED},
      {"a folder at the temporary's name", kFolderAtTemporary, DKMessageFile::OPEN_TEMPORARY},
  };
  const std::string header = "X-Header: yes\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuv::test::TempDir dir;
    const std::string path = dir.file("message.eml");
    std::string now = "Subject: read\r\n\r\nThe body.\r\n";
    ASSERT_TRUE(writeFile(path, now));
    ReplacementFile::Identity read;
    FILE* file = MessageFile::open(path.c_str(), &read);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    if (c.change == kRenamedOver) {
      now = "Subject: other\r\n\r\nAnother body.\r\n";
      ASSERT_TRUE(writeFile(dir.file("other"), now));
      ASSERT_EQ(::rename(dir.file("other").c_str(), path.c_str()), 0);
    }
    if (c.change == kRemoved) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    if (c.change == kCut) {
      now = now.substr(0, 10);
      ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    }
    if (c.change == kGrown) {
      now += "More.\r\n";
      ASSERT_TRUE(writeFile(path, now));
    }
    if (c.change == kFolderAtTemporary) {
      ASSERT_EQ(::mkdir((path + "tmp").c_str(), 0700), 0);
    }
    EXPECT_EQ(DKMessageFile::prependHeader(path.c_str(), read, header.data(), header.size(), 3),
              c.step);
    if (c.change == kRemoved) {
      EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    } else {
      EXPECT_EQ(readFile(path), c.step == DKMessageFile::DONE ? header + now : now);
    }
    struct stat temporary {};
    EXPECT_EQ(::lstat((path + "tmp").c_str(), &temporary) == 0, c.change == kFolderAtTemporary);
  }
  ReplacementFile::Identity none;
  EXPECT_EQ(DKMessageFile::prependHeader(nullptr, none, header.data(), header.size(), 3),
            DKMessageFile::OPEN_MESSAGE);
}

// Every failed step has its text, named after the header; a file changed since it was
// read reads as one that cannot be opened: the header is about a file that is not there.
TEST(DKMessageFileTest, EachFailedStepHasTheTextOfItsHeader) {
  struct Case {
    DKMessageFile::Step step;
    const char* text;
  } cases[] = {
      {DKMessageFile::OPEN_MESSAGE, "Unable to open message file"},
      {DKMessageFile::OPEN_TEMPORARY, "Unable to open temporary message file"},
      {DKMessageFile::WRITE_HEADER, "Unable to write temporary message file"},
      {DKMessageFile::COPY_MESSAGE, "Unable to write temporary mail file"},
      {DKMessageFile::REPLACE, "Unable to rename temporary message file"},
      {DKMessageFile::CHANGED, "Unable to open message file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(DKMessageFile::failureText(DKMessageFile::SIGNATURE_HEADER, c.step)),
              std::string("Append signature header: ") + c.text);
    EXPECT_EQ(std::string(DKMessageFile::failureText(DKMessageFile::AUTH_HEADER, c.step)),
              std::string("Append [AUTH] header: ") + c.text);
  }
  EXPECT_EQ(DKMessageFile::failureText(DKMessageFile::SIGNATURE_HEADER, DKMessageFile::DONE),
            nullptr);
  EXPECT_EQ(DKMessageFile::failureText(DKMessageFile::AUTH_HEADER, DKMessageFile::DONE), nullptr);
}

}  // namespace
