/*
 * Spells 32 bytes of entropy as 24 list words, reading bits from the most significant end.
 */
#include "account_crypto/bip39.hpp"

#include "account_crypto/primitives.hpp"
#include "core/hash.hpp"

namespace pq::account_crypto {

std::vector<std::string> bip39_words(std::span<const std::uint8_t, 32> entropy,
                                     std::span<const std::string_view> list) {
  std::array<std::uint8_t, 33> bits{};
  std::copy(entropy.begin(), entropy.end(), bits.begin());
  bits[32] = sha256(std::span<const std::uint8_t>(entropy))[0];
  std::vector<std::string> words;
  words.reserve(kPhraseWords);
  for (std::size_t w = 0; w < kPhraseWords; ++w) {
    std::size_t index = 0;
    for (std::size_t b = 0; b < 11; ++b) {
      // The second word starts at bit 11: byte 1, shifted right by 4.
      const std::size_t bit = w * 11 + b;
      index = (index << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    words.emplace_back(list[index]);
  }
  // The buffer holds a copy of the entropy.
  wipe(bits);
  return words;
}

}  // namespace pq::account_crypto
