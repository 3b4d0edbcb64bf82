/*
 * Verifies ES256 signatures with OpenSSL and Ed25519 signatures with libsodium, and answers false
 * for input of the wrong size as well as for a signature that does not match.
 */
#include "verify.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <memory>

namespace pq::testing {

bool verify_es256(std::span<const std::uint8_t> spki_der, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> signature) {
  // The signature is r and s, 32 bytes each. OpenSSL expects them in DER, so they are converted
  // below.
  if (signature.size() != 64) return false;
  const unsigned char* p = spki_der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())),
                                                          EVP_PKEY_free);
  // d2i_PUBKEY moves p past the bytes it read, so this also refuses a key followed by extra bytes.
  if (!key || p != spki_der.data() + spki_der.size()) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // The signature object takes over r and s here and frees them with itself.
  ECDSA_SIG_set0(sig.get(), r, s);
  unsigned char* der = nullptr;
  // With a null pointer i2d_ECDSA_SIG allocates the buffer, which OPENSSL_free releases after the
  // check.
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // Calling this again is fine: sodium_init gives 1 when it has already run and a negative value
  // on failure.
  if (sodium_init() < 0) return false;
  if (public_key.size() != 32 || signature.size() != 64) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace pq::testing
