#pragma once
// The cryptographic building blocks of the account keys: the OS random
// source, Argon2id, AES-256-GCM, ES256 with deterministic nonces, Ed25519 and
// the DER forms of public keys. Errors are plain texts; callers wrap them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pq::account_crypto {

using ByteSpan = std::span<const std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

// Overwrites memory with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);
template <class T, std::size_t N>
void wipe(std::array<T, N>& a) {
  wipe(a.data(), sizeof(T) * N);
}
inline void wipe(std::vector<std::uint8_t>& v) { wipe(v.data(), v.size()); }
inline void wipe(std::string& s) { wipe(s.data(), s.size()); }

// A fixed-size secret that zeroes itself when it goes away.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  SecretArray(const SecretArray& o) : bytes_(o.bytes_) {}
  SecretArray& operator=(const SecretArray& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  ~SecretArray() { wipe(bytes_); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  void clear() { wipe(bytes_); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};
using Secret32 = SecretArray<32>;

// A secret of any length that zeroes itself when it goes away.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe(bytes_);
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(bytes_); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The OS random source. Tests give a scripted one.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` or fails with the source's error text.
  virtual Status fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2); fails with the system's error text.
class OsRandom final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override;
  static OsRandom& instance();
};

// Argon2id, version 0x13.
struct Argon2Cost {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
  std::uint32_t lanes;
};
// The PIN key's cost: 64 MiB, 3 passes, 1 lane. Fixed by the sealed format.
inline constexpr Argon2Cost kPinKeyCost{65'536, 3, 1};
// The lighter cost of the recovery seed and of the older sealed format.
inline constexpr Argon2Cost kDefaultKeyCost{19'456, 2, 1};

// Derives out.size() bytes; the optional secret and associated data inputs of
// Argon2 stay empty in every stored format. Fails with the library's text.
Status argon2id(const Argon2Cost& cost, ByteSpan password, ByteSpan salt, std::span<std::uint8_t> out,
                ByteSpan secret = {}, ByteSpan associated = {});

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the output.
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
Result<std::vector<std::uint8_t>> aes256gcm_seal(std::span<const std::uint8_t, 32> key, ByteSpan nonce,
                                                 ByteSpan plaintext, ByteSpan aad);

enum class OpenFailure { TagMismatch, Error };
struct OpenResult {
  std::vector<std::uint8_t> plaintext;  // wiped by the caller after use
  bool ok = false;
  OpenFailure failure = OpenFailure::Error;
  std::string error;  // for OpenFailure::Error
};
// `sealed` is ciphertext followed by the tag.
OpenResult aes256gcm_open(std::span<const std::uint8_t, 32> key, ByteSpan nonce, ByteSpan sealed, ByteSpan aad);

// P-256. A secret scalar is 32 big-endian bytes in [1, n-1].
bool p256_scalar_in_range(ByteSpan scalar);
inline constexpr std::size_t kP256SpkiSize = 91;
// DER SubjectPublicKeyInfo (RFC 5480) of the secret's public point.
Result<std::vector<std::uint8_t>> p256_public_key_der(ByteSpan scalar);
// ECDSA P-256 over SHA-256 of the message with the RFC 6979 nonce
// (HMAC-SHA-256, no extra input); r then s, 32 bytes each. s is left as
// computed, upper half included. Fails with "signature error" for a scalar
// out of range.
Result<Signature64> sign_es256(ByteSpan scalar, ByteSpan message);

// Ed25519 (RFC 8032, pure). The seed is the 32-byte private key.
inline constexpr std::size_t kEd25519SpkiSize = 44;
Key32 ed25519_public_key(std::span<const std::uint8_t, 32> seed);
// DER SubjectPublicKeyInfo (RFC 8410).
std::vector<std::uint8_t> ed25519_public_key_der(std::span<const std::uint8_t, 32> seed);
Signature64 sign_ed25519(std::span<const std::uint8_t, 32> seed, ByteSpan message);

}  // namespace pq::account_crypto
