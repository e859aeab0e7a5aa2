// One conversation of zuvmilter with opendkim, a milter in real use: it signs the
// message with DKIM and answers the end of the body with an insert-header reply, which
// reaches the mail server as the line that adds the signature header, then accepts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "MilterPeers.h"
#include "support/PrivateNamespace.h"

namespace zuv::test {
namespace {

std::string namespaceError;

// A directory only its owner may write, in the test's private /tmp.
class PrivateDir {
 public:
  PrivateDir() {
    std::string pattern = "/tmp/opendkim-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) dirPath = pattern;
  }
  ~PrivateDir() {
    if (!dirPath.empty()) std::filesystem::remove_all(dirPath);
  }
  const std::string& path() const { return dirPath; }
  std::string file(const std::string& name) const { return dirPath + "/" + name; }

 private:
  std::string dirPath;
};

TEST(OpendkimTest, BridgeCompletesASigningConversation) {
  ASSERT_EQ(namespaceError, "") << "the opendkim test needs private namespaces (run as root)";
  PrivateDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  DaemonProcess keygen;
  ASSERT_EQ(keygen.run("/usr/bin/openssl", {"genrsa", "-out", dir.file("key.pem"), "1024"}), 0);
  ASSERT_EQ(chmod(dir.file("key.pem").c_str(), 0600), 0);

  int port = freePort();
  writeFile(dir.file("opendkim.conf"), "Mode s\nDomain example.com\nSelector sel\nKeyFile " +
                                           dir.file("key.pem") +
                                           "\nSocket inet:" + std::to_string(port) +
                                           "@127.0.0.1\nBackground no\n"
                                           "Syslog no\n");
  DaemonProcess opendkim;
  ASSERT_TRUE(opendkim.start("/usr/sbin/opendkim", {"-f", "-x", dir.file("opendkim.conf")}));
  ASSERT_TRUE(opendkim.waitForPort(port, 10000)) << opendkim.stderrText();

  WireTap tap(port);
  Bridge bridge("milterPort " + std::to_string(tap.port()));
  ASSERT_TRUE(bridge.started());
  std::string path = bridge.files().file("msg");
  std::string original =
      message({"From: Alice <alice@example.com>", "To: bob@example.org", "Subject: signed",
               "Date: Wed, 16 Dec 2026 09:00:00 +0000", "Message-ID: <1@example.com>"},
              "Hello Bob.\r\n");
  writeFile(path, original);
  std::string answer = bridge.request("CNIP: 127.0.0.1\r\nEHLO: client.example.com\r\n"
                                      "FROM: alice@example.com\r\nRCPT: bob@example.org\r\n"
                                      "VERI: " +
                                      path + "\r\n");

  // opendkim did sign: its reply after the end of the body inserts the signature
  // (position, name, NUL, value, NUL).
  std::string signature;
  for (const WirePacket& reply : parsePackets(tap.milterBytes()))
    if (reply.command == 'i' && reply.data.size() > 4 &&
        reply.data.compare(4, 15, std::string("DKIM-Signature\0", 15)) == 0)
      signature = reply.data.substr(4 + 15, reply.data.size() - 4 - 15 - 1);
  ASSERT_FALSE(signature.empty()) << answer;
  // The mail server gets the signature whole, to add as a header, then the verdict.
  const std::string prefix = "add_header DKIM-Signature ";
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
  size_t end = answer.find("\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(percentDecode(answer.substr(prefix.size(), end - prefix.size())), signature);
  EXPECT_NE(signature.find("d=example.com"), std::string::npos) << signature;
  EXPECT_EQ(answer.substr(end + 2), "PASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(readFile(path), original);
  opendkim.signal(SIGTERM);
  opendkim.waitExit(5000);
}

}  // namespace
}  // namespace zuv::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuv::test::NamespaceOptions options;
  options.uts = false;
  std::string& error = zuv::test::namespaceError;
  error = zuv::test::enterPrivateNamespaces(options);
  if (error.empty()) error = zuv::test::mountPrivateTmp("mode=0755");
  return RUN_ALL_TESTS();
}
