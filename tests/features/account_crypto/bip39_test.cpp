/*
 * Checks the embedded word list by its digest and the phrases built from it against reference
 * vectors, so a damaged list shows up apart from wrong encoding.
 */
#include "account_crypto/bip39.hpp"

#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "vectors.hpp"

namespace pq::account_crypto {
namespace {

TEST(Bip39, EmbeddedListIsThePublishedOne) {
  const auto words = bip39_english_words();
  ASSERT_EQ(words.size(), kBip39WordCount);
  std::string text;
  // Every word, the last included, gets a line feed, because the digest covers exact bytes.
  for (auto w : words) (text += w) += '\n';
  // The digest of the published english.txt.
  EXPECT_EQ(sha256_hex(text), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

TEST(Bip39, ReferenceVectorsWith256BitEntropy) {
  PQ_LOAD_VECTORS_OR_SKIP(v, "bip39/vectors.json");
  int checked = 0;
  for (const auto& row : v["english"]) {
    const auto entropy_hex = row[0].get<std::string>();
    // 64 hex digits are 32 bytes, the fixed span size passed below; other rows are skipped.
    if (entropy_hex.size() != 64) continue;
    const auto entropy = testing::unhex(entropy_hex);
    const auto words = bip39_words(std::span<const std::uint8_t, 32>(entropy.data(), 32), bip39_english_words());
    std::string phrase;
    for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
    EXPECT_EQ(phrase, row[1].get<std::string>()) << entropy_hex;
    ++checked;
  }
  // Without this floor the test would pass even if every row had been skipped.
  EXPECT_GE(checked, 8);
}

}  // namespace
}  // namespace pq::account_crypto
