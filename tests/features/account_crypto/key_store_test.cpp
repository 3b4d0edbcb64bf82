/*
 * Runs the account key store against an in-memory credential store, a fake clock and scripted
 * randomness. The signing tests create keys, sign a payload, and verify the signature with the
 * public key returned at creation, which shows which private key was chosen. Software keys and
 * their metadata persist in the credential store, while ephemeral keys and recovery phrases are
 * held in memory, so the order of create, bind and forget calls decides which key answers to an
 * id. Error texts are compared literally, so rewording one breaks a test.
 */
#include "account_crypto/key_store.hpp"

#include <gtest/gtest.h>

#include <set>

#include "account_crypto/bip39.hpp"
#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "fakes.hpp"
#include "ownership_log/payload.hpp"
#include "payload_builder.hpp"
#include "verify.hpp"

namespace pq::account_crypto {
namespace {

using testing::PayloadBuilder;

// Takes valid hex only, as the decode result is dereferenced directly.
std::vector<std::uint8_t> key_unhex(std::string_view h) { return *hex_decode(h); }

// GoogleTest builds a new fixture for each test, so stored entries, clock changes and queued
// random bytes do not carry over. The helpers sign as "acct", which must stay equal to the id in
// session for keys created through session to be found.
class KeyStoreTest : public ::testing::Test {
 protected:
  testing::KeyStoreRig rig;
  // Must be declared after rig, which it refers into; members are initialised in declaration
  // order.
  AccountKeys& keys = rig.keys;
  account_crypto::SignedInAccount session{"acct"};
  // An acquire entry of 122 bytes: 94 of header, then 28 of body (16 + 1 + 3 + 8).
  const std::string payload_hex = testing::acquire_body(1, 1999, "EUR").hex(1);

  std::vector<std::uint8_t> message() { return ownership_log::ownership_signing_message(key_unhex(payload_hex)); }
  bool verifies_p256(const std::string& spki_hex, const std::string& signature_hex) {
    return testing::verify_es256(key_unhex(spki_hex), message(), key_unhex(signature_hex));
  }
  bool verifies_ed25519(const std::string& spki_hex, const std::string& signature_hex) {
    // The Ed25519 SPKI is a 12-byte prefix and the raw key, so the last 32 of its 44 bytes are
    // what the verifier takes.
    const auto der = key_unhex(spki_hex);
    return testing::verify_ed25519(std::span(der).last(32), message(), key_unhex(signature_hex));
  }
  // Uses EXPECT because ASSERT needs a function returning void; a failure is recorded and the
  // caller goes on with an empty string. The error text is read only when the check fails.
  std::string sign_ok(std::string_view key_id, std::optional<std::string_view> pin) {
    auto r = keys.sign_with_account_key("acct", payload_hex, key_id, pin);
    EXPECT_TRUE(r.ok()) << key_id << ": " << r.error().display();
    return r.ok() ? r->signature_hex : std::string();
  }
  std::string sign_error(std::string_view key_id, std::optional<std::string_view> pin) {
    auto r = keys.sign_with_account_key("acct", payload_hex, key_id, pin);
    EXPECT_FALSE(r.ok()) << key_id;
    return r.ok() ? std::string() : r.error().display();
  }
};

TEST_F(KeyStoreTest, P256SecretsAreDrawnAgainUntilInRange) {
  // n is the group order of P-256 and valid secrets run from 1 to n - 1. The script offers 0, then
  // n, then 7: the first two are refused and 7 is kept, in the last byte because the secret is
  // big-endian.
  const std::string n = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  rig.random.queue(std::vector<std::uint8_t>(32, 0));
  rig.random.queue(key_unhex(n));
  rig.random.queue(key_unhex(std::string(63, '0') + "7"));
  auto s = keys.new_p256_secret();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)[31], 7);

  // Thirty-two 0xFF bytes are above n, so sixteen refused draws must exhaust the retry limit. With
  // a higher limit the queue would run dry and OS randomness would supply a valid secret.
  for (int i = 0; i < 16; ++i) rig.random.queue(std::vector<std::uint8_t>(32, 0xFF));
  EXPECT_EQ(keys.new_p256_secret().error().display(), "Signing error: failed to sample a P-256 secret");
  rig.random.fail_with("getrandom: no entropy");
  EXPECT_EQ(keys.new_p256_secret().error().display(), "Signing error: getrandom: no entropy");
}

TEST_F(KeyStoreTest, SoftwareKeyIsSealedDescribedAndSigns) {
  auto created = keys.create_software_key("acct", "1234");
  ASSERT_TRUE(created.ok()) << created.error().display();
  EXPECT_EQ(created->key_type, "software_es256");
  EXPECT_EQ(created->trust_level, "trusted");
  EXPECT_EQ(created->public_key_spki_hex.size(), 182u);
  // The fingerprint is SHA-256 over the decoded DER bytes, not over their hex text.
  EXPECT_EQ(created->public_key_fpr_hex, sha256_hex(as_text(key_unhex(created->public_key_spki_hex))));

  // A fresh key store over the same credential store, as after a restart.
  AccountKeys restarted(rig.secrets);
  // This object never saw the creation, so the whole status comes from storage. The key id is
  // absent because nothing has been bound yet.
  const LocalAccountKeyInfo status = restarted.account_key_status("acct");
  EXPECT_EQ(status, (LocalAccountKeyInfo{std::nullopt, "software_es256", "trusted", created->public_key_fpr_hex,
                                         created->public_key_spki_hex, true, false, std::nullopt}));

  const std::string sig = sign_ok("software", "1234");
  // r and s at 32 bytes each, with no DER wrapping, make 64 bytes or 128 hex digits.
  EXPECT_EQ(sig.size(), 128u);
  EXPECT_EQ(sign_ok(" software ", "1234"), sig);  // deterministic; key id trimmed
  EXPECT_TRUE(verifies_p256(created->public_key_spki_hex, sig));
  // The signature covers prefix, zero byte and payload, not the payload alone.
  EXPECT_FALSE(testing::verify_es256(key_unhex(created->public_key_spki_hex), key_unhex(payload_hex), key_unhex(sig)));

  // A missing PIN is refused without being counted as an attempt, so no attempts entry is left
  // behind.
  EXPECT_EQ(sign_error("software", std::nullopt), "Signing error: PIN required to use this device key");
  EXPECT_FALSE(rig.store.read("acct-account-key-pin-attempts").has_value());
  EXPECT_EQ(sign_error("software", "9999"), "Decryption failed (wrong PIN?)");
}

TEST_F(KeyStoreTest, ANewSoftwareKeyKeepsTheBoundKeyIdUntilRebound) {
  auto first = keys.create_software_key("acct", "1");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(keys.bind_enrolled_key("acct", "key-1", "software_es256", "trusted", first->public_key_fpr_hex,
                                     first->public_key_spki_hex)
                  .ok());
  // Creating again replaces the public half in the metadata but leaves key_id alone, so "key-1"
  // stands beside the new fingerprint until the next bind.
  auto second = keys.create_software_key("acct", "1");
  ASSERT_TRUE(second.ok());
  const auto meta = keys.load_account_key_meta("acct");
  EXPECT_EQ(meta.key_id, "key-1");
  EXPECT_EQ(meta.public_key_fpr_hex, second->public_key_fpr_hex);
  EXPECT_NE(second->public_key_fpr_hex, first->public_key_fpr_hex);

  // A refused write fails the creation with the store's own text.
  rig.store.fail_writes("vault sealed");
  EXPECT_EQ(keys.create_software_key("acct", "1").error().display(), "Keyring error: vault sealed");
}

TEST_F(KeyStoreTest, MetadataReadRules) {
  // Absent: empty, with has_software_key from the sealed entry's presence.
  EXPECT_EQ(keys.load_account_key_meta("acct"), AccountKeyMeta{});
  // The text is no real sealed key; the entry's presence is enough, as nothing here tries to open
  // it.
  ASSERT_TRUE(rig.store.write("acct-account-key", "sealed").ok());
  EXPECT_TRUE(keys.load_account_key_meta("acct").has_software_key);
  // Unreadable: empty and false, though status still sees the sealed entry.
  ASSERT_TRUE(rig.store.write("acct-account-meta", "{}").ok());
  EXPECT_FALSE(keys.load_account_key_meta("acct").has_software_key);
  EXPECT_TRUE(keys.account_key_status("acct").has_software_key);
}

TEST_F(KeyStoreTest, EphemeralKeyLifetimeOnTheSuspendCountingClock) {
  // The account holds one ephemeral key at a time. The second creation replaces the first, so the
  // signature below verifies with key and not with first.
  auto first = keys.create_ephemeral_key(session);
  ASSERT_TRUE(first.ok());
  auto key = keys.create_ephemeral_key(session);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->trust_level, "ephemeral");
  EXPECT_NE(key->public_key_fpr_hex, first->public_key_fpr_hex);

  const auto status = keys.account_key_status("acct");
  EXPECT_TRUE(status.has_ephemeral_key);
  EXPECT_EQ(status.trust_level, "ephemeral");
  // The lifetime is eight hours. The fake clock has not moved since the creation, so the expected
  // expiry is exact.
  EXPECT_EQ(status.ephemeral_expires_at_unix, static_cast<std::uint64_t>(rig.clock.unix_secs()) + 28'800);
  EXPECT_FALSE(status.has_software_key);

  const std::string sig = sign_ok("ephemeral", std::nullopt);
  EXPECT_TRUE(verifies_p256(key->public_key_spki_hex, sig));
  EXPECT_FALSE(verifies_p256(first->public_key_spki_hex, sig));

  // A bind with trust level "ephemeral" attaches the id to the key in memory, which then signs
  // under "eph-7". The fingerprint and public key may be empty on this path.
  ASSERT_TRUE(keys.bind_enrolled_key("acct", "eph-7", "software_es256", "ephemeral", "", "").ok());
  EXPECT_TRUE(verifies_p256(key->public_key_spki_hex, sign_ok("eph-7", std::nullopt)));
  // The stored metadata still has no key id, so the status keeps "ephemeral".
  EXPECT_EQ(keys.account_key_status("acct").trust_level, "ephemeral");

  // Advancing by the exact lifetime shows that the key is already expired at 28,800 seconds. The
  // software key gives signing something to fall back to, yet "eph-7" must still report expiry
  // even with that key's PIN.
  rig.clock.advance(std::chrono::seconds(28'800));
  ASSERT_TRUE(keys.create_software_key("acct", "1234").ok());
  EXPECT_EQ(sign_error("eph-7", "1234"), "Signing error: Ephemeral session key has expired");
  // A refused signature leaves the expired entry in place, so the same error comes twice. The
  // status call that follows drops the entry, and the next attempt finds no key at all.
  EXPECT_EQ(sign_error("ephemeral", std::nullopt), "Signing error: Ephemeral session key has expired");
  const auto later = keys.account_key_status("acct");
  EXPECT_FALSE(later.has_ephemeral_key);
  EXPECT_FALSE(later.ephemeral_expires_at_unix.has_value());
  EXPECT_EQ(sign_error("ephemeral", std::nullopt), "Wallet not initialized");  // entry removed
}

TEST_F(KeyStoreTest, BindingByTrustLevelAndKeyType) {
  // With no ephemeral key in memory there is nothing to attach the id to.
  EXPECT_EQ(keys.bind_enrolled_key("acct", "k", "software_es256", "ephemeral", "f", "s").error().display(),
            "Wallet not initialized");
  ASSERT_TRUE(keys.new_recovery_phrase(session).ok());
  // Binding a recovery key drops the held phrase. The answer check then reports the missing phrase
  // before it looks at the number of answers, and no metadata is written.
  ASSERT_TRUE(keys.bind_enrolled_key("acct", "r", "recovery_ed25519", "trusted", "f", "s").ok());
  EXPECT_EQ(keys.check_recovery_answers(session, {}).error(), "Wallet not initialized");
  EXPECT_FALSE(rig.store.read("acct-account-meta").has_value());

  // A trust level differing only in case is a software binding, stored as given.
  ASSERT_TRUE(keys.bind_enrolled_key("acct", " k2", "Software", "Ephemeral", "fpr", "spki").ok());
  // The id keeps its leading blank, and the bind itself sets has_software_key. Mind the order:
  // AccountKeyMeta takes the public key before the fingerprint, bind_enrolled_key the other way
  // round.
  EXPECT_EQ(keys.load_account_key_meta("acct"), (AccountKeyMeta{" k2", "Software", "Ephemeral", "spki", "fpr", true}));
}

TEST_F(KeyStoreTest, KeyChoiceForPendingAndEnrolledKeyIds) {
  // Both kinds of key are held at once, so each check verifies against the public key of the one
  // that should have been chosen.
  auto software = keys.create_software_key("acct", "1234");
  auto ephemeral = keys.create_ephemeral_key(session);
  ASSERT_TRUE(software.ok() && ephemeral.ok());

  // "pending" without a recovery phrase: ephemeral without a PIN, software with one.
  EXPECT_TRUE(verifies_p256(ephemeral->public_key_spki_hex, sign_ok("pending", std::nullopt)));
  EXPECT_TRUE(verifies_p256(software->public_key_spki_hex, sign_ok("", "1234")));

  // The stored metadata has no key id: any enrolled id is the software key.
  EXPECT_TRUE(verifies_p256(software->public_key_spki_hex, sign_ok("server-id", "1234")));
  ASSERT_TRUE(keys.bind_enrolled_key("acct", "soft-1", "software_es256", "trusted", software->public_key_fpr_hex,
                                     software->public_key_spki_hex)
                  .ok());
  // "server-id" signed a moment ago, while the metadata had no key id. Now that it names "soft-1",
  // another enrolled id no longer leads to the software key.
  EXPECT_EQ(sign_error("server-id", "1234"), "Signing error: No local private key matches this account key");
  EXPECT_TRUE(verifies_p256(software->public_key_spki_hex, sign_ok("soft-1", "1234")));

  // A pending recovery phrase signs "pending" even with a PIN, and every
  // enrolled id that is not the ephemeral key's.
  auto phrase = keys.new_recovery_phrase(session);
  ASSERT_TRUE(phrase.ok());
  // Challenge positions count from 1 and words from 0, hence the - 1: position 5 is answered with
  // words[4].
  auto recovery = keys.check_recovery_answers(
      session, {{phrase->challenge_indexes[0], phrase->words[phrase->challenge_indexes[0] - 1]},
                {phrase->challenge_indexes[1], phrase->words[phrase->challenge_indexes[1] - 1]},
                {phrase->challenge_indexes[2], phrase->words[phrase->challenge_indexes[2] - 1]}});
  ASSERT_TRUE(recovery.ok()) << recovery.error();
  EXPECT_TRUE(verifies_ed25519(recovery->public_key_spki_hex, sign_ok("pending", "1234")));
  EXPECT_TRUE(verifies_ed25519(recovery->public_key_spki_hex, sign_ok("server-id", std::nullopt)));
  // An id bound to the ephemeral key is matched before the held recovery phrase; otherwise "eph-1"
  // would be signed with Ed25519.
  ASSERT_TRUE(keys.bind_enrolled_key("acct", "eph-1", "software_es256", "ephemeral", "", "").ok());
  EXPECT_TRUE(verifies_p256(ephemeral->public_key_spki_hex, sign_ok("eph-1", std::nullopt)));

  // Sign-out forgets both in-memory keys.
  keys.forget_unlocked_account_key("acct");
  keys.forget_recovery_key("acct");
  EXPECT_EQ(sign_error("ephemeral", std::nullopt), "Wallet not initialized");
  // With both in-memory keys gone, "pending" falls through to the software key, which is still
  // stored and asks for its PIN.
  EXPECT_EQ(sign_error("pending", std::nullopt), "Signing error: PIN required to use this device key");
}

TEST_F(KeyStoreTest, SigningErrorsBeforeAnyKeyIsTouched) {
  // The payload is checked before any key is looked up, so the first two calls fail on it although
  // no key exists. An upper-case 0X is not taken as a prefix, and the X is reported at offset 1.
  auto r = keys.sign_with_account_key("acct", "0X" + payload_hex, "software", "1");
  EXPECT_EQ(r.error().display(), "Hex error: Invalid character 'X' at position 1");
  // 186 hex digits are 93 bytes, one less than the 94-byte header.
  r = keys.sign_with_account_key("acct", payload_hex.substr(0, 186), "software", "1");
  EXPECT_EQ(r.error().display(), "Signing error: payload too short");
  // The leading blank and both 0x prefixes are stripped, so this call gets as far as the missing
  // software key.
  r = keys.sign_with_account_key("acct", " 0x0x" + payload_hex, "software", "1");
  EXPECT_EQ(r.error().display(), "Wallet not initialized");

  PayloadBuilder resale;
  // The amounts 1 and 2 are in hundredths, which gives 0.01 and 0.02 in the display text.
  resale.fill(16, 0).u64(1).u64(2).u64(0).raw("USD").u64(0).fill(16, 0);
  ASSERT_TRUE(keys.create_ephemeral_key(session).ok());
  auto ok = keys.sign_with_account_key("acct", resale.hex(9), "ephemeral", std::nullopt);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->event_type, "resale_order");
  EXPECT_EQ(ok->display, "List for resale (indicative 0.01\u20130.02 USD)");
}

TEST_F(KeyStoreTest, KeyAddEntriesSignWithTheKeyBeingEnrolled) {
  // The entry's key fingerprint is the backend's business: the key signs it
  // whatever fingerprint it names.
  auto ephemeral = keys.create_ephemeral_key(session);
  ASSERT_TRUE(ephemeral.ok());
  const std::vector<std::uint8_t> other(32, 0xAA);
  // Signs once with the key's own fingerprint in the entry and once with a foreign one; a
  // comparison of the two would fail the second round.
  for (const auto& fpr : {key_unhex(ephemeral->public_key_fpr_hex), other}) {
    auto ok = keys.sign_with_account_key("acct", testing::key_add_body(fpr).hex(5), "ephemeral", std::nullopt);
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    EXPECT_EQ(ok->event_type, "key_add");
  }
}

// ---- Recovery phrase --------------------------------------------------------

std::vector<RecoveryChallengeWord> answers_for(const RecoveryPhrase& p) {
  std::vector<RecoveryChallengeWord> out;
  for (auto i : p.challenge_indexes) out.push_back({i, p.words[i - 1]});
  return out;
}

// Checks the BIP39 checksum of 24 words for 256 bits of entropy.
bool checksum_ok(const std::vector<std::string>& words) {
  // 24 words of 11 bits are 264 bits, which fill the 33 bytes exactly: 32 of entropy and one of
  // checksum. More than 24 words would write past the array.
  const auto list = bip39_english_words();
  std::array<std::uint8_t, 33> bits{};
  for (std::size_t w = 0; w < words.size(); ++w) {
    auto it = std::find(list.begin(), list.end(), words[w]);
    if (it == list.end()) return false;
    const auto index = static_cast<std::size_t>(it - list.begin());
    // Packs the word's 11-bit list index, highest bit first, at bit offset w * 11. For w = 1 and
    // index 3 the set bits are 20 and 21, both in bits[2], as 0x08 and 0x04.
    for (std::size_t b = 0; b < 11; ++b)
      if (index >> (10 - b) & 1) bits[(w * 11 + b) / 8] |= 0x80 >> ((w * 11 + b) % 8);
  }
  return sha256(std::span<const std::uint8_t>(bits.data(), 32))[0] == bits[32];
}

TEST_F(KeyStoreTest, GeneratedPhrasesAreValidWithThreeSortedChallenges) {
  for (int round = 0; round < 3; ++round) {
    auto p = keys.new_recovery_phrase(session);
    ASSERT_TRUE(p.ok()) << p.error();
    // Has to stop the test on a wrong count, because checksum_ok packs into an array sized for 24
    // words.
    ASSERT_EQ(p->words.size(), 24u);
    EXPECT_TRUE(checksum_ok(p->words));
    ASSERT_EQ(p->challenge_indexes.size(), 3u);
    EXPECT_TRUE(std::is_sorted(p->challenge_indexes.begin(), p->challenge_indexes.end()));
    // A set drops duplicates, so a size of 3 means the positions are distinct.
    EXPECT_EQ(std::set<std::uint32_t>(p->challenge_indexes.begin(), p->challenge_indexes.end()).size(), 3u);
    for (auto i : p->challenge_indexes) EXPECT_TRUE(i >= 1 && i <= 24);
  }
}

TEST_F(KeyStoreTest, SamePhraseGivesTheSameKeyForAnyAccount) {
  // Entropy of all zeros, then challenge draws 0, 24 (a repeat: drawn again), 1, 2.
  auto script = [](testing::ScriptedRandom& r) {
    r.queue(std::vector<std::uint8_t>(32, 0));
    // Each draw is four bytes read big-endian, so n is the value drawn. 24 lands on the same
    // position as 0 and is discarded, which leaves 0, 1 and 2 for positions 1, 2 and 3.
    for (std::uint8_t n : {0, 24, 1, 2}) r.queue({0, 0, 0, n});
  };
  script(rig.random);
  auto p = keys.new_recovery_phrase(session);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->words.front(), "abandon");
  EXPECT_EQ(p->words.back(), "art");
  EXPECT_EQ(p->challenge_indexes, (std::vector<std::uint32_t>{1, 2, 3}));
  auto key = keys.check_recovery_answers(session, answers_for(*p));
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key->key_type, "recovery_ed25519");
  EXPECT_EQ(key->trust_level, "trusted");
  ASSERT_EQ(key->public_key_spki_hex.size(), 88u);
  EXPECT_TRUE(key->public_key_spki_hex.starts_with("302a300506032b6570032100"));

  // The second rig has its own credential store and account id, so equal results show that the key
  // follows from the phrase and not from the account.
  testing::KeyStoreRig other;
  account_crypto::SignedInAccount someone_else{"another-account"};
  script(other.random);
  auto again = other.keys.new_recovery_phrase(someone_else);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(other.keys.check_recovery_answers(someone_else, answers_for(*again)).value(), *key);
}

TEST_F(KeyStoreTest, RecoveryAnswerChecks) {
  auto p = keys.new_recovery_phrase(session);
  ASSERT_TRUE(p.ok());
  const auto good = answers_for(*p);
  const auto c = p->challenge_indexes;
  auto word = [&](std::uint32_t i) { return p->words[i - 1]; };
  // Finds the lowest position that is not challenged; with three challenges the search ends at 4
  // at the latest.
  std::uint32_t unchallenged = 1;
  while (std::find(c.begin(), c.end(), unchallenged) != c.end()) ++unchallenged;
  std::string shouted = word(c[0]);
  for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  const std::string mismatch = "Signing error: Recovery words do not match. Check the phrase you wrote down.";
  // Answers are matched by position, whatever their order, ignoring case and surrounding blanks
  // but not punctuation. One correct answer given three times fails, since each challenged
  // position has to be covered.
  struct Case {
    const char* name;
    std::vector<RecoveryChallengeWord> answers;
    std::string error;  // empty: accepted
  } cases[] = {
      {"as given", good, ""},
      {"capitals and blanks", {{c[0], " " + shouted + "\t"}, good[1], good[2]}, ""},
      {"given in another order", {good[2], good[0], good[1]}, ""},
      {"two answers", {good[0], good[1]}, "Signing error: Re-enter exactly three words"},
      {"four answers", {good[0], good[1], good[2], good[0]}, "Signing error: Re-enter exactly three words"},
      {"index 0", {{0, "x"}, good[1], good[2]}, "Signing error: Invalid word index"},
      {"index 25", {good[0], good[1], {25, "x"}}, "Signing error: Invalid word index"},
      {"full stop", {{c[0], word(c[0]) + "."}, good[1], good[2]}, mismatch},
      {"unchallenged position", {{unchallenged, word(unchallenged)}, good[1], good[2]}, mismatch},
      {"same position three times", {good[0], good[0], good[0]}, mismatch},
  };
  // All cases run against one held phrase, so neither a wrong nor a right set of answers may use
  // it up.
  for (const auto& tc : cases) {
    auto r = keys.check_recovery_answers(session, tc.answers);
    if (tc.error.empty()) {
      EXPECT_TRUE(r.ok()) << tc.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << tc.name;
      EXPECT_EQ(r.error(), tc.error) << tc.name;
    }
  }

  // A new phrase replaces the held one.
  auto second = keys.new_recovery_phrase(session);
  ASSERT_TRUE(second.ok());
  if (second->words != p->words) {
    auto r = keys.check_recovery_answers(session, answers_for(*second));
    EXPECT_TRUE(r.ok());
  }
  // A failed generation must leave the held phrase alone: the answers to second are still accepted
  // afterwards.
  rig.random.fail_with("closed");
  EXPECT_EQ(keys.new_recovery_phrase(session).error(), "Signing error: closed");
  rig.random.fail_with(std::nullopt);
  EXPECT_TRUE(keys.check_recovery_answers(session, answers_for(*second)).ok());
}

TEST_F(KeyStoreTest, DeviceIdIsTheWalletAddress) {
  auto id = keys.current_device_id(session);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 42u);
  EXPECT_EQ(*keys.current_device_id(session), *id);
  account_crypto::SignedInAccount other{"acct-2"};
  EXPECT_NE(*keys.current_device_id(other), *id);
  // The first request for an account writes to the credential store, so a refused write comes back
  // as an error and no id is handed out.
  rig.store.fail_writes("no keyring");
  account_crypto::SignedInAccount third{"acct-3"};
  EXPECT_EQ(keys.current_device_id(third).error(), "Keyring error: no keyring");
}

}  // namespace
}  // namespace pq::account_crypto
