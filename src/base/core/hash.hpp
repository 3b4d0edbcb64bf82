#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pq {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. finish() leaves the hasher ready for a new input.
// The state lives in the object itself: making one allocates nothing, so a
// hasher a small input costs only its hashing.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& other) noexcept = default;
  Sha256& operator=(Sha256&& other) noexcept = default;
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  Sha256Digest finish();

 private:
  // OpenSSL's SHA256_CTX, whose size and alignment hash.cpp checks.
  alignas(8) std::array<std::uint8_t, 112> state_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// FNV-1a, 64 bits.
inline constexpr std::uint64_t kFnv64Offset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv64Prime = 0x100000001b3ULL;
constexpr std::uint64_t fnv1a64(std::string_view data, std::uint64_t h = kFnv64Offset) {
  for (unsigned char c : data) {
    h ^= c;
    h *= kFnv64Prime;
  }
  return h;
}

}  // namespace pq
