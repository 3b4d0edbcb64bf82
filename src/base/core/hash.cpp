#include "core/hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <utility>

#include "core/encoding.hpp"

namespace pq {

namespace {

// Fetched once for the process: naming the digest on every set-up would look
// it up in the provider tables each time.
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!fetched) std::abort();
    return fetched;
  }();
  return md;
}

void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) std::abort();
  start(ctx_);
}
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }
Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), finished_(std::exchange(other.finished_, false)) {}
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    finished_ = std::exchange(other.finished_, false);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (finished_) {
    start(ctx_);
    finished_ = false;
  }
  if (!data.empty()) EVP_DigestUpdate(ctx_, data.data(), data.size());
}
void Sha256::update(std::string_view data) { update(as_bytes(data)); }

Sha256Digest Sha256::finish() {
  if (finished_) start(ctx_);
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  finished_ = true;
  return out;
}

// A whole text at once through OpenSSL's direct state functions: no digest
// context and no provider lookup a call, which for the short texts most
// callers hash (tokens, signing messages) costs more than the hashing. They
// are marked for retirement in OpenSSL 3 but are kept there, unchanged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Sha256Digest sha256(std::span<const std::uint8_t> data) {
  SHA256_CTX state;
  SHA256_Init(&state);
  SHA256_Update(&state, data.data(), data.size());
  Sha256Digest out{};
  SHA256_Final(out.data(), &state);
  return out;
}
#pragma GCC diagnostic pop
Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }
std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

}  // namespace pq
