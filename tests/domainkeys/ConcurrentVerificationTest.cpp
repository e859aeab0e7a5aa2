// Many threads verify and sign at once with one shared library handle: each context looks
// its keys and policies up through its own resolver state in the same dnsmasq.
#include "DkDnsEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zuv::dktest {
namespace {

TEST_F(DkDnsTest, ThreadsVerifyAndSignWithOneHandle) {
  const std::string m =
      "From: joe@example.com\r\nTo: ann@example.org\r\nSubject: threads\r\n\r\nbody\r\n";
  std::string good = signedMessage(m, DK_CANON_NOFWS);
  std::string bad = good + "tampered\r\n";
  std::string revoked = signedMessage(m, DK_CANON_SIMPLE, "revoked");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        switch ((t + i) % 4) {
          case 0:
            if (verify(lib_, good, false, randomPieces(good.size(), 300, t * 100 + i)).status !=
                DK_STAT_OK)
              ++wrong;
            break;
          case 1: {
            VerifyResult r = verify(lib_, bad, true);
            if (r.status != DK_STAT_BADSIG || r.policy != (DK_POLICY_FOUND | DK_POLICY_SIGNSALL))
              ++wrong;
            break;
          }
          case 2:
            if (verify(lib_, revoked).status != DK_STAT_REVOKED) ++wrong;
            break;
          default:
            if (sign(lib_, key_, DK_CANON_SIMPLE, m).status != DK_STAT_OK) ++wrong;
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zuv::dktest
