#pragma once
// Signature checks used by the tests as an independent oracle: OpenSSL's own
// ECDSA verification and libsodium's Ed25519 verification.
#include <cstdint>
#include <span>

namespace pq::testing {

// ECDSA P-256 / SHA-256 with an r||s signature, against a DER public key.
bool verify_es256(std::span<const std::uint8_t> spki_der, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> signature);

// Ed25519 against a 32-byte public key.
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace pq::testing
