#pragma once
// The error of the secret store, the wallet and the account keys. Commands
// answer its display text; the web interface reads "wrong PIN" and the
// digits after "PIN_LOCKED retry_after=" from it.
#include <cstdint>
#include <string>

namespace pq::account_crypto {

struct WalletError {
  enum class Kind { CredentialStore, Argon2, Hex, Signing, DecryptionFailed, PinLocked, NotInitialized };

  Kind kind = Kind::Signing;
  std::string text;           // the first four kinds
  std::uint64_t seconds = 0;  // PinLocked: seconds left

  static WalletError credential_store(std::string t) { return {Kind::CredentialStore, std::move(t)}; }
  static WalletError argon2(std::string t) { return {Kind::Argon2, std::move(t)}; }
  static WalletError hex(std::string t) { return {Kind::Hex, std::move(t)}; }
  static WalletError signing(std::string t) { return {Kind::Signing, std::move(t)}; }
  static WalletError decryption_failed() { return {Kind::DecryptionFailed, {}}; }
  static WalletError pin_locked(std::uint64_t s) { return {Kind::PinLocked, {}, s}; }
  static WalletError not_initialized() { return {Kind::NotInitialized, {}}; }

  std::string display() const;
  bool operator==(const WalletError&) const = default;
};

}  // namespace pq::account_crypto
