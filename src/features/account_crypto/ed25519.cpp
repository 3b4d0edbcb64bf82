// Ed25519: the public key of a seed and signatures, through libsodium.
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "account_crypto/primitives.hpp"

namespace pq::account_crypto {

namespace {

// Called first by each function here that uses libsodium directly; call_once makes concurrent
// first calls wait for the one initialisation.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init gives 1 when the library is already initialised, so only a negative result is
    // fatal.
    if (sodium_init() < 0) std::abort();
  });
}

// The DER prefix of an Ed25519 SubjectPublicKeyInfo, then the 32-byte key.
constexpr std::uint8_t kEd25519SpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

}  // namespace

Key32 ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Key32 pk{};
  SecretArray<crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

std::vector<std::uint8_t> ed25519_public_key_der(std::span<const std::uint8_t, 32> seed) {
  const Key32 pk = ed25519_public_key(seed);
  // Must be 44 bytes: the 12-byte prefix and the 32-byte key.
  std::vector<std::uint8_t> der(kEd25519SpkiSize);
  std::memcpy(der.data(), kEd25519SpkiPrefix, sizeof kEd25519SpkiPrefix);
  std::memcpy(der.data() + sizeof kEd25519SpkiPrefix, pk.data(), pk.size());
  return der;
}

Signature64 sign_ed25519(std::span<const std::uint8_t, 32> seed, ByteSpan message) {
  ensure_sodium();
  Key32 pk{};
  SecretArray<crypto_sign_SECRETKEYBYTES> sk;
  // libsodium signs with its 64-byte secret key form, so the pair is expanded from the seed for
  // each signature; pk is only a required output.
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  Signature64 sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  return sig;
}

}  // namespace pq::account_crypto
