/*
 * Pins the display texts of the wallet errors, which the page receives when a command is refused.
 */
#include "account_crypto/wallet_error.hpp"

#include <gtest/gtest.h>

namespace pq::account_crypto {
namespace {

// The lock text carries the seconds twice, after retry_after= and again in the sentence, so 30 has
// to appear in both places.
TEST(WalletError, DisplayTexts) {
  struct Case {
    WalletError e;
    const char* text;
  } cases[] = {
      {WalletError::credential_store("no bus"), "Keyring error: no bus"},
      {WalletError::argon2("Salt is too short"), "Argon2 error: Salt is too short"},
      {WalletError::hex("Odd number of digits"), "Hex error: Odd number of digits"},
      {WalletError::signing("signature error"), "Signing error: signature error"},
      {WalletError::decryption_failed(), "Decryption failed (wrong PIN?)"},
      {WalletError::pin_locked(30), "PIN_LOCKED retry_after=30: too many wrong PIN attempts, try again in 30 seconds"},
      {WalletError::not_initialized(), "Wallet not initialized"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
  // The lock text shares the words "wrong PIN" with the plain decryption failure, so a search for
  // them finds both errors.
  EXPECT_NE(WalletError::pin_locked(30).display().find("wrong PIN"), std::string::npos);
}

}  // namespace
}  // namespace pq::account_crypto
