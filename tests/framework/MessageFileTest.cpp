// MessageFile: only a regular file is opened, never waited on, a link is refused or
// followed as asked, and the stream ends where the file ended when it was opened.
#include "framework/MessageFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "support/DaemonProcess.h"
#include "support/TestFiles.h"

namespace {

using zuv::test::TempDir;

// Milliseconds elapsed on the monotonic clock, used to prove that refusals return at once.
long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Reads until fread returns 0, which happens at end of file or on error, without telling the two
// apart.
std::string readAll(FILE* stream) {
  std::string text;
  char buffer[1000];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  return text;
}

// Every kind of file that is not a regular one, with the error it is refused with.
struct Refusal {
  const char* what;
  std::string path;
  int error;
};

// Builds, in a fresh temporary folder, a regular file with a 21-byte message, a link to it, a FIFO
// and a link to that, a folder, and a listening UNIX-domain socket.
class MessageFileTest : public testing::Test {
 protected:
  void SetUp() override {
    regular = dir.file("message.eml");
    ASSERT_TRUE(zuv::test::writeFile(regular, "Subject: hi\r\n\r\nbody\r\n"));
    link = dir.file("link.eml");
    ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
    fifo = dir.file("fifo.eml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fifoLink = dir.file("fifo-link.eml");
    ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
    folder = dir.file("folder.eml");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    socketPath = dir.file("socket.eml");
    listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sizeof minus 1 leaves the last byte of the zeroed address as the terminating NUL.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening keeps the path bound to a live socket while the tests run.
    ASSERT_EQ(listen(listening, 1), 0);
  }
  void TearDown() override { close(listening); }

  TempDir dir;
  std::string regular, link, fifo, fifoLink, folder, socketPath;
  int listening = -1;
};

TEST_F(MessageFileTest, RegularFileIsReadWholeAndHeld) {
  ReplacementFile::Identity held;
  FILE* stream = MessageFile::open(regular.c_str(), &held);
  ASSERT_NE(stream, nullptr) << strerror(errno);
  EXPECT_EQ(readAll(stream), "Subject: hi\r\n\r\nbody\r\n");
  EXPECT_TRUE(held.known());
  // 21 is "Subject: hi\r\n" (13 characters), plus "\r\n" (2), plus "body\r\n" (6).
  EXPECT_EQ(held.knownSize(), 21);
  EXPECT_TRUE(held.check(regular).isDone());
  EXPECT_EQ(fclose(stream), 0);
}

TEST_F(MessageFileTest, EveryOtherKindIsRefusedAtOnce) {
  // Links are refused with ELOOP, a folder with EISDIR, other non-regular kinds with EINVAL, and
  // an absent or empty path with ENOENT.
  const Refusal refusals[] = {
      {"a link to a regular file", link, ELOOP},
      {"a FIFO without a writer", fifo, EINVAL},
      {"a link to a FIFO", fifoLink, ELOOP},
      {"a folder", folder, EISDIR},
      {"a listening UNIX-domain socket", socketPath, EINVAL},
      {"/dev/zero", "/dev/zero", EINVAL},
      {"/dev/null", "/dev/null", EINVAL},
      {"a path that names nothing", dir.file("none.eml"), ENOENT},
      {"an empty path", "", ENOENT},
  };
  for (const Refusal& r : refusals) {
    auto start = std::chrono::steady_clock::now();
    ReplacementFile::Identity held;
    // errno is cleared so that a value left by an earlier row cannot pass this row.
    errno = 0;
    FILE* stream = MessageFile::open(r.path.c_str(), &held);
    EXPECT_EQ(stream, nullptr) << r.what;
    if (stream != nullptr) fclose(stream);
    EXPECT_EQ(errno, r.error) << r.what << ": " << strerror(errno);
    EXPECT_FALSE(held.known()) << r.what;
    // A FIFO without a writer would block a plain open, so 500 ms shows the open never waits.
    EXPECT_LT(msSince(start), 500) << r.what << " is refused without a wait";
  }
  errno = 0;
  EXPECT_EQ(MessageFile::open(nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MessageFileTest, AConfiguredFileMayBeALinkToARegularFileOnly) {
  // kFollowLinks accepts a link, but what it leads to must still be a regular file.
  FILE* stream = MessageFile::open(link.c_str(), nullptr, MessageFile::kFollowLinks);
  ASSERT_NE(stream, nullptr) << strerror(errno);
  EXPECT_EQ(readAll(stream), "Subject: hi\r\n\r\nbody\r\n");
  fclose(stream);
  for (const std::string& path : {fifoLink, fifo, folder, std::string("/dev/zero")}) {
    errno = 0;
    EXPECT_EQ(MessageFile::open(path.c_str(), nullptr, MessageFile::kFollowLinks), nullptr) << path;
    EXPECT_NE(errno, 0) << path;
  }
}

TEST_F(MessageFileTest, TheDescriptorBlocksAsAFileDoes) {
  off_t size = -1;
  // openRegular returns the descriptor and reports the file's size through the last argument.
  int fd = MessageFile::openRegular(regular.c_str(), MessageFile::kNoLinks, size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 21);
  int flags = fcntl(fd, F_GETFL);
  // The descriptor is blocking and close-on-exec, even though the open itself must not wait.
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

TEST_F(MessageFileTest, WhatIsWrittenAfterTheOpenIsNotRead) {
  ReplacementFile::Identity held;
  FILE* stream = MessageFile::open(regular.c_str(), &held);
  ASSERT_NE(stream, nullptr);
  // A writer that goes on appending: the stream still ends at the size it was opened with.
  int appender = ::open(regular.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appender, 0);
  std::string more(100000, 'x');
  // 100000 bytes are appended after the open, yet the stream still ends at the 21 bytes it was
  // opened with.
  ASSERT_EQ(write(appender, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  EXPECT_EQ(readAll(stream), "Subject: hi\r\n\r\nbody\r\n");
  EXPECT_TRUE(feof(stream));
  EXPECT_EQ(held.knownSize(), 21);
  // Seeking stays within those bytes.
  ASSERT_EQ(fseek(stream, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(stream), 21);
  // Offset 15 is where "body" starts (13 + 2).
  ASSERT_EQ(fseek(stream, 15, SEEK_SET), 0);
  EXPECT_EQ(ftell(stream), 15);
  EXPECT_EQ(readAll(stream), "body\r\n");
  ASSERT_EQ(fseek(stream, 13, SEEK_SET), 0);
  char two[2];
  ASSERT_EQ(fread(two, 1, 2, stream), 2u);
  EXPECT_EQ(std::string(two, 2), "\r\n");
  // After two bytes read from 13, the position is 15, and -4 takes it to 11.
  ASSERT_EQ(fseek(stream, -4, SEEK_CUR), 0);
  EXPECT_EQ(ftell(stream), 11);
  // A seek before the start fails.
  EXPECT_NE(fseek(stream, -100, SEEK_SET), 0);
  fclose(stream);
  close(appender);
}

TEST_F(MessageFileTest, AFileLargerThanTheStreamBufferIsReadWhole) {
  std::string big;
  // About 600 KB, far more than one stdio buffer, so the reads must keep going past the first
  // fill.
  for (int i = 0; i < 50000; ++i) big += "line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(zuv::test::writeFile(regular, big));
  FILE* stream = MessageFile::open(regular.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readAll(stream), big);
  fclose(stream);
}

}  // namespace
