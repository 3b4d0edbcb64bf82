#pragma once
// The arithmetic of P-256 signing that general big-number code does several
// times slower: the nonce's inverse and the point's affine x, modulo the
// group order n and the field prime p, with no branch or memory access that
// depends on a secret (or only on a blinded one).
#include <array>
#include <cstdint>

namespace pq::account_crypto::modular {

// The s of an ECDSA signature, k^-1 (e + r d) mod n, from 32 big-endian bytes
// each: the nonce k, the digest e, r, and the secret d (k, r and d in [1, n)).
// With a blinding factor b in [1, n) (fresh and random for each signature,
// never shown), k^-1 is found as b (k b)^-1 by the divsteps above;
// without one, as k^(n-2), in constant time.
void signature_s(const std::uint8_t* k, const std::uint8_t* e, const std::uint8_t* r, const std::uint8_t* d,
                 std::uint8_t* out, const std::uint8_t* blinding = nullptr);

// The affine x = X / Z^2 mod p of a point in Jacobian coordinates, from 32
// big-endian bytes each (X and Z below p, Z not 0), with a blinding factor b
// in [1, p) (fresh and random, never shown): (Z^2 b)^-1 by the divsteps,
// times b. False when the inverse was not found.
bool affine_x(const std::uint8_t* x_bytes, const std::uint8_t* z_bytes, const std::uint8_t* blinding,
              std::uint8_t* out);

// The field prime p as 32 big-endian bytes.
const std::array<std::uint8_t, 32>& p256_prime_bytes();

}  // namespace pq::account_crypto::modular
