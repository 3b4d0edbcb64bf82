#include "account_crypto/wallet_error.hpp"

namespace pq::account_crypto {

std::string WalletError::display() const {
  switch (kind) {
    case Kind::CredentialStore:
      return "Keyring error: " + text;
    case Kind::Argon2:
      return "Argon2 error: " + text;
    case Kind::Hex:
      return "Hex error: " + text;
    case Kind::Signing:
      return "Signing error: " + text;
    case Kind::DecryptionFailed:
      return "Decryption failed (wrong PIN?)";
    case Kind::PinLocked: {
      const std::string s = std::to_string(seconds);
      return "PIN_LOCKED retry_after=" + s + ": too many wrong PIN attempts, try again in " + s + " seconds";
    }
    case Kind::NotInitialized:
      return "Wallet not initialized";
  }
  return "Wallet not initialized";
}

}  // namespace pq::account_crypto
