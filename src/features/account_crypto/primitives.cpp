/*
 * Wraps libsodium, the system's random call, Argon2 and OpenSSL's AES-256-GCM behind calls that
 * report failure as a value. Sealing and opening are a pair: sealing appends the tag to the
 * ciphertext, and opening splits it off again and releases plaintext only once the tag has
 * matched. Output buffers of a failed derivation, sealing or opening are wiped before the return.
 * OpenSSL's error queue outlives a call, so the failure paths that follow its calls empty it.
 */
#include "account_crypto/primitives.hpp"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "account_crypto/openssl_error.hpp"

namespace pq::account_crypto {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

namespace detail {

// Takes the oldest queued error, then drops the rest so that a later failure does not report it.
// With an empty queue the text is `what` alone.
std::string openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

}  // namespace detail

using detail::openssl_error;

// An empty container may give a null pointer, so size 0 skips the library call.
void wipe(void* data, std::size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

// getrandom may return fewer bytes than asked: if 32 are wanted and 20 arrive, the next call asks
// for 12 at offset 20. A signal before any byte arrives (EINTR) only repeats the call.
Status OsRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

OsRandom& OsRandom::instance() {
  static OsRandom source;
  return source;
}

Status argon2id(const Argon2Cost& cost, ByteSpan password, ByteSpan salt, std::span<std::uint8_t> out, ByteSpan secret,
                ByteSpan associated) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // The context has non-const pointers; the default flags leave the password and secret
  // unmodified, which makes the casts sound.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated.data());
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = cost.iterations;
  ctx.m_cost = cost.memory_kib;
  ctx.lanes = cost.lanes;
  // The thread count does not change the derived bytes, but the lane count does.
  ctx.threads = cost.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    wipe(out.data(), out.size());
    return err(argon2_error_message(rc));
  }
  return {};
}

// Five plaintext bytes give 21: ciphertext in 0 to 4, tag in 5 to 20.
Result<std::vector<std::uint8_t>> aes256gcm_seal(std::span<const std::uint8_t, 32> key, ByteSpan nonce,
                                                 ByteSpan plaintext, ByteSpan aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
  // The chain stops at the first failure, so a null context is never used. The nonce length must
  // be set before the nonce is loaded, and associated data (null output) must go in before the
  // plaintext.
  if (!ctx || nonce.size() != kGcmNonceSize ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
    wipe(out);
    return err(openssl_error("encryption failed"));
  }
  return out;
}

OpenResult aes256gcm_open(std::span<const std::uint8_t, 32> key, ByteSpan nonce, ByteSpan sealed, ByteSpan aad) {
  OpenResult r;
  // Input too short to hold a tag counts as a mismatch, not as an error with a text.
  if (sealed.size() < kGcmTagSize) {
    r.failure = OpenFailure::TagMismatch;
    return r;
  }
  if (nonce.empty()) {
    r.error = "empty nonce";
    return r;
  }
  // For 20 sealed bytes the ciphertext is the first 4 and the tag the last 16.
  const std::size_t ct_len = sealed.size() - kGcmTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  r.plaintext.resize(ct_len);
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + ct_len, kGcmTagSize);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), r.plaintext.data(), &len, sealed.data(), static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) {
    wipe(r.plaintext);
    r.plaintext.clear();
    r.error = openssl_error("decryption failed");
    return r;
  }
  // The plaintext is unauthenticated until this call checks the tag, so a mismatch wipes it.
  // `failure` keeps its default of Error on success, so callers must test `ok` first.
  if (EVP_DecryptFinal_ex(ctx.get(), r.plaintext.data() + len, &len) != 1) {
    ERR_clear_error();
    wipe(r.plaintext);
    r.plaintext.clear();
    r.failure = OpenFailure::TagMismatch;
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace pq::account_crypto
