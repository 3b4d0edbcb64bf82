/*
 * Checks how a secret is sealed under a PIN, opened again and guarded against guessing, and how
 * the wallet record and the device address are kept. The fixture's rig supplies the store, the
 * clock and the random source, so tests can plant entries, move time and force failures around the
 * SecretStore they call. Sealing tests read the raw entry, because its layout is a stored format.
 * PIN tests follow the attempts entry, which decides whether a PIN is tried at all. Others plant
 * entries in an older form and check that using them moves them to the current one.
 */
#include "account_crypto/secret_store.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "fakes.hpp"

namespace pq::account_crypto {
namespace {

using Kind = WalletError::Kind;

const std::vector<std::uint8_t> kSecret(32, 0x5C);
constexpr const char* kKey = "acct-1-account-key";
constexpr const char* kSalt = "acct-1-account-salt";
// This is the key entry's name with -pin-attempts added. The calls are given just the key and salt
// names, so this constant must follow the name the store builds itself.
constexpr const char* kAttempts = "acct-1-account-key-pin-attempts";

// GoogleTest builds a new fixture for each test, so planted entries, the clock and forced failures
// do not carry over.
class SecretStoreTest : public ::testing::Test {
 protected:
  testing::KeyStoreRig rig;
  SecretStore& secrets = rig.secrets;

  // Gives none both for an absent entry and for text that does not read. Tests that must tell the
  // two apart look at the store directly.
  std::optional<PinAttempts> attempts() {
    auto text = rig.store.read(kAttempts);
    if (!text) return std::nullopt;
    return json_record_codecs().read_pin_attempts(*text);
  }
  // A failed ASSERT_TRUE returns from this helper alone: the test is marked as failed, but its
  // body goes on.
  void set_attempts(PinAttempts a) {
    ASSERT_TRUE(rig.store.write(kAttempts, json_record_codecs().write_pin_attempts(a)).ok());
  }
};

TEST_F(SecretStoreTest, EnvelopeLayoutAndBindingToItsEntry) {
  // A salt entry as the older layout used it. Sealing has to remove it, because the envelope
  // carries its own salt.
  ASSERT_TRUE(rig.store.write(kSalt, "00112233445566778899aabbccddeeff").ok());
  ASSERT_TRUE(secrets.seal_with_pin("1234", kSecret, kKey, kSalt).ok());
  const std::string first = *rig.store.read(kKey);
  // The prefix takes 3 characters, the salt 32 hex digits and the second dollar 1. The blob is a
  // 12-byte nonce, the 32-byte secret and a 16-byte tag, 60 bytes or 120 digits, so the total is 3
  // + 32 + 1 + 120 = 156.
  EXPECT_EQ(first.size(), 156u);
  EXPECT_TRUE(first.starts_with("v2$"));
  // The search starts behind the first dollar. The second one at 35 leaves positions 3 to 34 for a
  // salt of 16 bytes.
  EXPECT_EQ(first.find('$', 3), 35u);
  EXPECT_EQ(hex_encode(*hex_decode(first.substr(36))), first.substr(36));  // lower-case hex
  EXPECT_FALSE(rig.store.read(kSalt).has_value());

  auto opened = secrets.unseal_with_pin("1234", kKey, kSalt);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_TRUE(std::equal(kSecret.begin(), kSecret.end(), opened->data()));

  ASSERT_TRUE(secrets.seal_with_pin("1234", kSecret, kKey, kSalt).ok());
  EXPECT_NE(*rig.store.read(kKey), first);  // fresh salt and nonce

  // The same envelope under another account's entry does not open.
  ASSERT_TRUE(rig.store.write("acct-2-account-key", first).ok());
  // PIN and bytes are right, but the entry name is authenticated with the secret. The tag check
  // therefore fails just as it does for a wrong PIN.
  auto moved = secrets.unseal_with_pin("1234", "acct-2-account-key", "acct-2-account-salt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().kind, Kind::DecryptionFailed);
}

// The salt entry may still be needed to open an older key, so it must outlive a failed seal and go
// after the new envelope is written.
TEST_F(SecretStoreTest, SealFailuresReportTheirKindAndKeepTheSaltEntry) {
  ASSERT_TRUE(rig.store.write(kSalt, "aa").ok());
  rig.random.fail_with("entropy pool closed");
  auto st = secrets.seal_with_pin("1234", kSecret, kKey, kSalt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "Signing error: entropy pool closed");
  // A forced failure lasts until it is cleared. Without this line the next seal would stop at the
  // random source and not reach the store.
  rig.random.fail_with(std::nullopt);

  rig.store.fail_writes("store is locked");
  st = secrets.seal_with_pin("1234", kSecret, kKey, kSalt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "Keyring error: store is locked");
  rig.store.fail_writes(std::nullopt);
  EXPECT_EQ(rig.store.read(kSalt), "aa");
}

// There is no wait below five failures. The fifth gives 30 s and each further one doubles it up to
// the cap: 11 failures give 30 * 64 = 1920, and 12 would give 3840 but are held at 3600. The
// largest count shows that the doubling does not overflow.
TEST(PinLockout, SecondsByFailureCount) {
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {1, 0}, {4, 0}, {5, 30}, {6, 60}, {7, 120}, {10, 960}, {11, 1920}, {12, 3600}, {21, 3600}, {4294967295u, 3600}};
  for (auto [failures, seconds] : cases) EXPECT_EQ(pin_lockout_seconds(failures), seconds) << failures;
}

// One sequence on one store: each step relies on the attempts entry and the clock left by the step
// before, so the steps cannot be reordered.
TEST_F(SecretStoreTest, WrongPinsCountLockAndACorrectPinClears) {
  ASSERT_TRUE(secrets.seal_with_pin("1234", kSecret, kKey, kSalt).ok());

  // Text that does not read counts as no failures.
  ASSERT_TRUE(rig.store.write(kAttempts, "not a record").ok());
  auto r = secrets.unseal_with_pin("0000", kKey, kSalt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Decryption failed (wrong PIN?)");
  EXPECT_EQ(rig.store.read(kAttempts), R"({"failures":1,"locked_until":0})");

  // The fifth wrong PIN in a row already answers locked, 30 s.
  set_attempts({4, 0});
  // Read before the attempt, because locked_until is stored as an absolute time and not as a
  // duration.
  const auto now = static_cast<std::uint64_t>(rig.clock.unix_secs());
  r = secrets.unseal_with_pin("0000", kKey, kSalt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), WalletError::pin_locked(30));
  EXPECT_EQ(attempts(), (PinAttempts{5, now + 30}));

  // During the lock even the right PIN is refused and nothing is counted.
  rig.clock.advance(std::chrono::seconds(10));
  r = secrets.unseal_with_pin("1234", kKey, kSalt);
  ASSERT_FALSE(r.ok());
  // Ten of the 30 seconds have passed, so the error gives the 20 that remain.
  EXPECT_EQ(r.error(), WalletError::pin_locked(20));
  EXPECT_EQ(attempts(), (PinAttempts{5, now + 30}));

  // After the wait the next wrong PIN locks for 60 s; a right one clears.
  rig.clock.advance(std::chrono::seconds(20));
  // The clock now stands exactly at locked_until, which already counts as the end of the lock.
  // This is the sixth failure, hence 60 s.
  r = secrets.unseal_with_pin("0000", kKey, kSalt);
  EXPECT_EQ(r.error(), WalletError::pin_locked(60));
  rig.clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(secrets.unseal_with_pin("1234", kKey, kSalt).ok());
  // Success removes the entry instead of writing zeros into it.
  EXPECT_FALSE(rig.store.read(kAttempts).has_value());

  // The count stops at twelve failures' 3,600 s.
  set_attempts({11, 0});
  r = secrets.unseal_with_pin("0000", kKey, kSalt);
  EXPECT_EQ(r.error(), WalletError::pin_locked(3600));
  EXPECT_EQ(attempts()->failures, 12u);
}

// With no failures to clear, the entry is left in place, in contrast to the removal after earlier
// wrong PINs.
TEST_F(SecretStoreTest, ACorrectPinLeavesAZeroRecordAlone) {
  ASSERT_TRUE(secrets.seal_with_pin("1234", kSecret, kKey, kSalt).ok());
  set_attempts({0, 0});
  ASSERT_TRUE(secrets.unseal_with_pin("1234", kKey, kSalt).ok());
  EXPECT_TRUE(rig.store.read(kAttempts).has_value());
}

// These errors lie in the stored text and not in the PIN. Counting them would lock the user out
// over an entry that no PIN can open. The shortest blob has 22 digits, 11 bytes, one less than the
// nonce needs.
TEST_F(SecretStoreTest, DamagedEntriesFailWithoutCounting) {
  const std::string salt_hex(32, 'a');
  struct Case {
    const char* name;
    // None leaves the entry out of the store altogether, for the key as for the salt.
    std::optional<std::string> key;
    std::optional<std::string> salt;
    std::string error;
  } cases[] = {
      {"no key entry", std::nullopt, std::nullopt, "Wallet not initialized"},
      {"no second dollar", "v2$abc", std::nullopt, "Hex error: Malformed sealed key"},
      {"odd salt", "v2$abc$00", std::nullopt, "Hex error: Odd number of digits"},
      {"bad blob digit", "v2$" + salt_hex + "$00zz", std::nullopt, "Hex error: Invalid character 'z' at position 2"},
      {"blob under 12 bytes", "v2$" + salt_hex + "$" + std::string(22, '0'), std::nullopt,
       "Hex error: Encrypted blob too short"},
      {"legacy without salt", std::string(120, '0'), std::nullopt, "Wallet not initialized"},
      {"legacy bad salt", std::string(120, '0'), "xy", "Hex error: Invalid character 'x' at position 0"},
      {"legacy salt too short for Argon2", std::string(120, '0'), "0011", "Argon2 error: Salt is too short"},
  };
  for (const auto& c : cases) {
    // Both entries are cleared first, because a salt left by an earlier row would change the
    // result of a legacy row that has none.
    rig.store.remove(kKey);
    rig.store.remove(kSalt);
    if (c.key) {
      ASSERT_TRUE(rig.store.write(kKey, *c.key).ok());
    }
    if (c.salt) {
      ASSERT_TRUE(rig.store.write(kSalt, *c.salt).ok());
    }
    auto r = secrets.unseal_with_pin("1234", kKey, kSalt);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
    EXPECT_FALSE(attempts().has_value()) << c.name;
  }
}

// Forty digits are 20 bytes: 12 for the nonce and 8 where the tag alone needs 16. The blob passes
// the length check and fails in decryption, so it is counted as a wrong PIN.
TEST_F(SecretStoreTest, ABlobTooShortForATagCountsAsAWrongPin) {
  ASSERT_TRUE(rig.store.write(kKey, "v2$" + std::string(32, 'a') + "$" + std::string(40, '0')).ok());
  auto r = secrets.unseal_with_pin("1234", kKey, kSalt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::DecryptionFailed);
  EXPECT_EQ(attempts(), (PinAttempts{1, 0}));
}

// An older sealed key: blob only, salt in its own entry, lighter Argon2 cost,
// no associated data.
std::string legacy_blob(std::string_view pin, const std::vector<std::uint8_t>& salt) {
  auto key = derive_key_default_cost(pin, salt);
  // EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns without a value and this
  // function returns a string.
  EXPECT_TRUE(key.ok());
  const std::vector<std::uint8_t> nonce(12, 0x07);
  auto sealed = aes256gcm_seal(key->span(), nonce, kSecret, {});
  std::vector<std::uint8_t> blob(nonce);
  // The nonce comes first and the sealed bytes follow, the same order as in the blob of the
  // current envelope.
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return hex_encode(blob);
}

// The secret can be sealed again just when the right PIN has opened it, so the move to the new
// envelope happens during the unseal.
TEST_F(SecretStoreTest, LegacyKeyOpensAndMovesToTheCurrentEnvelope) {
  const std::vector<std::uint8_t> salt(16, 0xAB);
  ASSERT_TRUE(rig.store.write(kKey, legacy_blob("2468", salt)).ok());
  // The same 16 bytes in upper-case digits, so the stored salt must be read in either case.
  ASSERT_TRUE(rig.store.write(kSalt, "ABABABABABABABABABABABABABABABAB").ok());
  auto r = secrets.unseal_with_pin("2468", kKey, kSalt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(std::equal(kSecret.begin(), kSecret.end(), r->data()));
  EXPECT_TRUE(rig.store.read(kKey)->starts_with("v2$"));
  EXPECT_FALSE(rig.store.read(kSalt).has_value());
  // This opening reads the rewritten entry, which shows that the new envelope answers to the same
  // PIN.
  ASSERT_TRUE(secrets.unseal_with_pin("2468", kKey, kSalt).ok());
}

// The caller gets the secret even though the rewrite failed. Blob and salt must both stay, since
// neither opens without the other.
TEST_F(SecretStoreTest, LegacyKeyStillOpensWhenTheRewriteFails) {
  const std::vector<std::uint8_t> salt(16, 0x42);
  const std::string blob = legacy_blob("2468", salt);
  ASSERT_TRUE(rig.store.write(kKey, blob).ok());
  ASSERT_TRUE(rig.store.write(kSalt, "42424242424242424242424242424242").ok());
  // Set after the two entries are planted, because it would refuse those writes as well.
  rig.store.fail_writes("read-only store");
  auto r = secrets.unseal_with_pin("2468", kKey, kSalt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(rig.store.read(kKey), blob);
  EXPECT_TRUE(rig.store.read(kSalt).has_value());
}

TEST_F(SecretStoreTest, WalletMetaMigrationAndDeviceAddress) {
  // Nothing stored: no address, nothing written.
  EXPECT_EQ(secrets.load_wallet_meta("a"), (WalletMeta{std::nullopt, false}));
  EXPECT_TRUE(rig.store.entries().empty());

  // Only an older wallet key: has_key without an address, stored.
  ASSERT_TRUE(rig.store.write("b-wallet-key", "sealed").ok());
  EXPECT_EQ(secrets.load_wallet_meta("b"), (WalletMeta{std::nullopt, true}));
  EXPECT_TRUE(rig.store.read("b-wallet-meta").has_value());
  EXPECT_TRUE(rig.store.read("b-wallet-key").has_value());

  // An older plain address moves to the record and its entry goes.
  ASSERT_TRUE(rig.store.write("c-wallet-address", "0xabc").ok());
  EXPECT_EQ(secrets.load_wallet_meta("c"), (WalletMeta{"0xabc", true}));
  EXPECT_FALSE(rig.store.read("c-wallet-address").has_value());
  // An account whose address came from the older entry keeps it; no new one is made.
  EXPECT_EQ(*secrets.ensure_wallet("c"), "0xabc");

  // A new address is made once and kept; another account gets its own.
  auto first = secrets.ensure_wallet("b");
  ASSERT_TRUE(first.ok());
  // Two characters for 0x and 40 hex digits for 20 bytes make 42.
  EXPECT_EQ(first->size(), 42u);
  EXPECT_TRUE(first->starts_with("0x"));
  EXPECT_EQ(*secrets.ensure_wallet("b"), *first);
  EXPECT_NE(*secrets.ensure_wallet("d"), *first);
}

TEST_F(SecretStoreTest, DeviceAddressDerivationAndFailures) {
  const std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(wallet_address_from_secret(zeros), "0x553b4fe2d217c010ad049021cb4f580a0d935a3b");
  // Queued bytes stand in for the random draw, so the result shows that ensure_wallet takes 32
  // random bytes and derives the address with the function called above.
  rig.random.queue(std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(*secrets.ensure_wallet("z"), "0x553b4fe2d217c010ad049021cb4f580a0d935a3b");

  rig.random.fail_with("no entropy");
  EXPECT_EQ(secrets.ensure_wallet("y").error().display(), "Signing error: no entropy");
  rig.random.fail_with(std::nullopt);
  rig.store.fail_writes("denied");
  // The same account is used again: the failed draw stored no address, so this call gets as far as
  // the write.
  EXPECT_EQ(secrets.ensure_wallet("y").error().display(), "Keyring error: denied");
}

}  // namespace
}  // namespace pq::account_crypto
