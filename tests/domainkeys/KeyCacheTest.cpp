// The cache of decoded keys: one decode per exact text, a changed text is another key,
// failures are not kept, and the oldest entry gives way when it is full.
#include "DkTestSupport.h"
#include "domainkeys/KeyCache.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zuv::dk {
namespace {

int gDecodes = 0;

EVP_PKEY* countingDecode(std::string_view text) {
  ++gDecodes;
  return decodePublicKey(text);
}

TEST(KeyCacheTest, DecodesEachExactTextOnce) {
  std::string a = zuv::dktest::publicKeyBase64(zuv::dktest::fixture("rsa2048.pem"));
  std::string b = zuv::dktest::publicKeyBase64(zuv::dktest::fixture("rsa2048-second.pem"));
  gDecodes = 0;
  KeyCache cache(countingDecode);
  EVP_PKEY* a1 = cache.get(a);
  EVP_PKEY* a2 = cache.get(a);
  EVP_PKEY* b1 = cache.get(b);
  EVP_PKEY* aSpaced = cache.get(a.substr(0, 10) + " " + a.substr(10));
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(b1, nullptr);
  ASSERT_NE(aSpaced, nullptr);
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b1);
  EXPECT_EQ(EVP_PKEY_eq(a1, aSpaced), 1) << "the same key, written with a blank";
  EXPECT_EQ(gDecodes, 3);
  EXPECT_EQ(cache.get("bm90IGEga2V5"), nullptr);
  EXPECT_EQ(cache.get("bm90IGEga2V5"), nullptr);
  EXPECT_EQ(gDecodes, 5) << "failures are decoded again, not kept";
  for (EVP_PKEY* k : {a1, a2, b1, aSpaced}) EVP_PKEY_free(k);
}

TEST(KeyCacheTest, OldestEntryGivesWayWhenFull) {
  std::string a = zuv::dktest::publicKeyBase64(zuv::dktest::fixture("rsa2048.pem"));
  gDecodes = 0;
  KeyCache cache(countingDecode);
  // Texts that differ only by trailing blanks are different entries of the same key.
  for (size_t i = 0; i <= KeyCache::kEntries; ++i)
    EVP_PKEY_free(cache.get(a + std::string(i, ' ')));
  EXPECT_EQ(gDecodes, static_cast<int>(KeyCache::kEntries + 1));
  EVP_PKEY_free(cache.get(a + std::string(KeyCache::kEntries, ' ')));  // newest: still there
  EXPECT_EQ(gDecodes, static_cast<int>(KeyCache::kEntries + 1));
  EVP_PKEY_free(cache.get(a));  // oldest: gone
  EXPECT_EQ(gDecodes, static_cast<int>(KeyCache::kEntries + 2));
}

}  // namespace
}  // namespace zuv::dk
