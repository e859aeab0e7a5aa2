// zuvmilter with opendkim, a milter in real use: it signs the message with DKIM and
// answers the end of the body with an insert-header reply, folded with LF as libmilter
// milters fold, which reaches the mail server as the line that adds the signature
// header, then accepts. The mail server's part is played here: the header is put in
// front of the message as the line says, and Perl's Mail::DKIM verifies the result
// against the key published by a DNS server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MilterPeers.h"
#include "support/CommandRunner.h"
#include "support/DnsServer.h"
#include "support/MailDkim.h"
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

// The headers that opendkim signs when they are there: with all of them the signature
// names many headers, and with a large key its value runs past a thousand bytes.
const std::vector<std::string> kHeaders = {
    "From: Alice <alice@example.com>",
    "Sender: alice@example.com",
    "Reply-To: alice@example.com",
    "Subject: signed",
    "Date: Wed, 16 Dec 2026 09:00:00 +0000",
    "Message-ID: <1@example.com>",
    "To: bob@example.org",
    "Cc: carol@example.org",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=us-ascii",
    "Content-Transfer-Encoding: 7bit",
    "Content-ID: <c1@example.com>",
    "Content-Description: a note",
    "Resent-Date: Wed, 16 Dec 2026 09:05:00 +0000",
    "Resent-From: dave@example.com",
    "Resent-Sender: dave@example.com",
    "Resent-To: erin@example.org",
    "Resent-Cc: frank@example.org",
    "Resent-Message-ID: <2@example.com>",
    "In-Reply-To: <0@example.org>",
    "References: <0@example.org>",
    "List-Id: <list.example.com>",
    "List-Help: <mailto:help@example.com>",
    "List-Unsubscribe: <mailto:leave@example.com>",
    "List-Subscribe: <mailto:join@example.com>",
    "List-Post: <mailto:list@example.com>",
    "List-Owner: <mailto:owner@example.com>",
    "List-Archive: <https://example.com/archive>",
};

struct Key {
  std::string file;
  std::string publicDer;  // base64
};

Key makeKey(const PrivateDir& dir, int bits) {
  Key key;
  key.file = dir.file("key" + std::to_string(bits) + ".pem");
  if (runCommand({"/usr/bin/openssl", "genrsa", "-out", key.file, std::to_string(bits)})
          .exitStatus != 0)
    return key;
  chmod(key.file.c_str(), 0600);
  CommandResult der = runCommand({"/bin/sh", "-c",
                                  "/usr/bin/openssl rsa -in '" + key.file +
                                      "' -pubout -outform DER 2>/dev/null | base64 -w0"});
  if (der.exitStatus == 0) key.publicDer = der.out;
  return key;
}

// The signature value of opendkim's insert-header reply among the milter's bytes.
std::string signatureOf(const std::string& milterBytes) {
  for (const WirePacket& reply : parsePackets(milterBytes))
    if (reply.command == 'i' && reply.data.size() > 4 &&
        reply.data.compare(4, 15, std::string("DKIM-Signature\0", 15)) == 0)
      return reply.data.substr(4 + 15, reply.data.size() - 4 - 15 - 1);
  return std::string();
}

// Every LF that no CR precedes made CR LF.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

TEST(OpendkimTest, SignatureFromTheBridgeVerifiesOnceTheMailServerAddsIt) {
  ASSERT_EQ(namespaceError, "") << "the opendkim test needs private namespaces (run as root)";
  PrivateDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  const Key small = makeKey(dir, 1024);
  const Key large = makeKey(dir, 4096);
  ASSERT_FALSE(small.publicDer.empty());
  ASSERT_FALSE(large.publicDer.empty());
  DnsServer dns;
  ASSERT_EQ(dns.start({{"small._domainkey.example.com", {"v=DKIM1; k=rsa; p=" + small.publicDer}},
                       {"large._domainkey.example.com", {"v=DKIM1; k=rsa; p=" + large.publicDer}}},
                      {"example.com"}),
            "");

  struct Case {
    const Key* key;
    const char* selector;
    const char* canonicalization;
  };
  const Case cases[] = {
      {&small, "small", "simple/simple"},
      {&small, "small", "relaxed/relaxed"},
      {&large, "large", "simple/simple"},
      {&large, "large", "relaxed/relaxed"},
  };
  const std::string original =
      message(kHeaders, "Hello Bob.\r\n\r\nA second paragraph,\r\nwith two lines.\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " " + c.canonicalization);
    int port = freePort();
    writeFile(dir.file("opendkim.conf"),
              "Mode s\nDomain example.com\nSelector " + std::string(c.selector) + "\nKeyFile " +
                  c.key->file + "\nCanonicalization " + c.canonicalization + "\nSocket inet:" +
                  std::to_string(port) + "@127.0.0.1\nBackground no\nSyslog no\n");
    DaemonProcess opendkim;
    ASSERT_TRUE(opendkim.start("/usr/sbin/opendkim", {"-f", "-x", dir.file("opendkim.conf")}));
    ASSERT_TRUE(opendkim.waitForPort(port, 10000)) << opendkim.stderrText();

    WireTap tap(port);
    Bridge bridge("milterPort " + std::to_string(tap.port()));
    ASSERT_TRUE(bridge.started());
    std::string path = bridge.files().file("msg");
    writeFile(path, original);
    std::string answer = bridge.request("CNIP: 127.0.0.1\r\nEHLO: client.example.com\r\n"
                                        "FROM: alice@example.com\r\nRCPT: bob@example.org\r\n"
                                        "VERI: " +
                                        path + "\r\n");

    // opendkim did sign, folding its value with LF alone.
    std::string signature = signatureOf(tap.milterBytes());
    ASSERT_FALSE(signature.empty()) << answer;
    EXPECT_NE(signature.find("\n\t"), std::string::npos) << signature;
    // The mail server gets the signature whole, folded with CR LF, then the verdict.
    const std::string prefix = "add_header DKIM-Signature ";
    ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    size_t end = answer.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    std::string value = percentDecode(answer.substr(prefix.size(), end - prefix.size()));
    EXPECT_EQ(value, withCrLf(signature));
    EXPECT_EQ(answer.substr(end + 2), "PASS:%20Continue%20delivery\r\n");
    EXPECT_EQ(readFile(path), original);

    // The mail server adds the header in front of the message; the signature holds.
    std::string signedPath = bridge.files().file("signed");
    writeFile(signedPath, "DKIM-Signature: " + value + "\r\n" + original);
    MailDkimVerdict verdict = MailDkim::verify(signedPath);
    EXPECT_EQ(verdict.error, "");
    EXPECT_EQ(verdict.result, "pass") << verdict.detail;
    opendkim.signal(SIGTERM);
    opendkim.waitExit(5000);
  }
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
