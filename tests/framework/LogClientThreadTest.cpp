// One logger shared by many threads: every line arrives whole.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

TEST(LogClientThreadTest, LinesOfConcurrentThreadsDoNotInterleave) {
  zuv::test::TempDir dir;
  std::string path = dir.file("log");
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  {
    LogClient log("zuvmt");
    log.setLogType(LogClient::kFile, path.c_str());
    log.setLogLevel(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int m = 0; m < kMessages; ++m) log.logInfo("thread %d message %d %s", t, m, "payload");
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::istringstream content(zuv::test::readFile(path));
  std::regex line("[^\r\n]{24} zuvmt:\\[INFO\\] thread [0-7] message \\d+ payload\r");
  std::string text;
  int count = 0;
  while (std::getline(content, text)) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kMessages);
}

}  // namespace
