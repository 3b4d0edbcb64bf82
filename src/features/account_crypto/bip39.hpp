#pragma once
// The BIP39 English word list and the word encoding of 256 bits of entropy.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pq::account_crypto {

inline constexpr std::size_t kBip39WordCount = 2048;
inline constexpr std::size_t kPhraseWords = 24;

// The built-in list, "abandon" to "zoo", in published order.
std::span<const std::string_view> bip39_english_words();

// The 24 words of 32 bytes of entropy: the first byte of the SHA-256 digest
// of the entropy is the checksum; the 264 bits are cut into 11-bit positions
// in the list. The list must hold 2048 words.
std::vector<std::string> bip39_words(std::span<const std::uint8_t, 32> entropy, std::span<const std::string_view> list);

}  // namespace pq::account_crypto
