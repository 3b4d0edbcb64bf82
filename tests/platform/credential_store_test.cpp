#include "platform/credential_store.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/wallet_error.hpp"

#include <gtest/gtest.h>

namespace pq::platform {
namespace {

TEST(MemoryCredentialStore, ReadWriteReplaceDelete) {
  MemoryCredentialStore store;
  EXPECT_FALSE(store.read("a").has_value());
  ASSERT_TRUE(store.write("a", "1").ok());
  ASSERT_TRUE(store.write("a", "2").ok());
  EXPECT_EQ(store.read("a"), "2");
  store.remove("a");
  store.remove("a");  // absent: ignored
  EXPECT_FALSE(store.read("a").has_value());

  store.fail_writes("store locked");
  auto st = store.write("b", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "store locked");
  EXPECT_TRUE(store.entries().empty());
}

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
  EXPECT_NE(WalletError::pin_locked(30).display().find("wrong PIN"), std::string::npos);
}

}  // namespace
}  // namespace pq::platform
