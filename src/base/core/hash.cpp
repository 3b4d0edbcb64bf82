#include "core/hash.hpp"

#include <openssl/sha.h>

#include <type_traits>

#include "core/encoding.hpp"

namespace pq {

// OpenSSL's direct state functions: no digest context to allocate and no
// provider lookup a set-up, which for the short inputs most callers hash
// (tokens, signing messages, small chunks) costs more than the hashing; the
// same block functions do the work. They are marked for retirement in
// OpenSSL 3 but are kept there, unchanged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8);
static_assert(std::is_trivially_copyable_v<SHA256_CTX>);

namespace {

SHA256_CTX* ctx_of(std::array<std::uint8_t, 112>& state) { return reinterpret_cast<SHA256_CTX*>(state.data()); }

}  // namespace

Sha256::Sha256() { SHA256_Init(ctx_of(state_)); }

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) SHA256_Update(ctx_of(state_), data.data(), data.size());
}
void Sha256::update(std::string_view data) { update(as_bytes(data)); }

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  SHA256_Final(out.data(), ctx_of(state_));
  SHA256_Init(ctx_of(state_));
  return out;
}

// A whole text at once, the state on the stack.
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
