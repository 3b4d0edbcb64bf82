/*
 * Creates, stores and uses an account's signing keys: a P-256 key sealed under a PIN in the
 * credential store, a P-256 key with a limited life kept in memory, and an Ed25519 key derived
 * from a recovery phrase. sign_with_account_key chooses among them by key id. The two in-memory
 * maps have a mutex each, and the helpers lock for themselves, so methods here call them without
 * holding a lock. A recovery phrase must be generated before its answers can be checked, and
 * binding the enrolled recovery key drops its seed.
 */
#include "account_crypto/key_store.hpp"

#include <algorithm>

#include "account_crypto/bip39.hpp"
#include "account_crypto/payload_view.hpp"
#include "core/encoding.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_crypto {

namespace {

// Random 32-byte values fall outside the P-256 range about once in 2^32 draws, so running out of
// tries points to a broken random source, not bad luck.
constexpr int kScalarDraws = 16;
constexpr std::int64_t kNanosPerSec = 1'000'000'000;
constexpr std::size_t kChallengeCount = 3;
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// These names are the only link to what is already stored: account "a1" has its sealed key under
// "a1-account-key". Changing a suffix would orphan existing entries.
std::string key_entry(std::string_view account_id) { return std::string(account_id) + "-account-key"; }
std::string salt_entry(std::string_view account_id) { return std::string(account_id) + "-account-salt"; }
std::string meta_entry(std::string_view account_id) { return std::string(account_id) + "-account-meta"; }

WalletError signing(std::string_view text) { return WalletError::signing(std::string(text)); }

}  // namespace

// The fingerprint is the SHA-256 of the whole DER structure, not of the bare key bytes, so both
// sides of a comparison must hash the same encoding.
AccountKeyPublic account_key_public(ByteSpan der, std::string_view key_type, std::string_view trust_level) {
  const Sha256Digest fpr = sha256(der);
  return AccountKeyPublic{hex_encode(der), hex_encode(fpr), std::string(key_type), std::string(trust_level)};
}

// Draws again instead of reducing an oversized value modulo the order, which keeps accepted
// secrets evenly distributed.
WalletResult<Secret32> AccountKeys::new_p256_secret() {
  Secret32 secret;
  for (int draw = 0; draw < kScalarDraws; ++draw) {
    if (auto st = secrets_.random().fill(secret.span()); !st.ok()) return make_err(WalletError::signing(st.error()));
    if (p256_scalar_in_range(secret.span())) return secret;
    secret.clear();
  }
  return make_err(signing("failed to sample a P-256 secret"));
}

WalletResult<AccountKeyPublic> AccountKeys::create_software_key(std::string_view account_id, std::string_view pin) {
  PQ_TRY(auto secret, new_p256_secret());
  // Sealing comes before the metadata is written, so has_software_key is never set here for a key
  // that failed to be stored.
  PQ_TRY_STATUS(secrets_.seal_with_pin(pin, secret.span(), key_entry(account_id), salt_entry(account_id)));
  auto der = p256_public_key_der(secret.span());
  // Cleared before the result is checked, so the failure path drops the secret too.
  secret.clear();
  if (!der.ok()) return make_err(WalletError::signing(der.error()));
  AccountKeyPublic pub = account_key_public(*der, kSoftwareEs256, kTrusted);

  AccountKeyMeta meta = load_account_key_meta(account_id);
  meta.key_type = std::string(kSoftwareEs256);
  meta.trust_level = std::string(kTrusted);
  meta.public_key_spki_hex = pub.public_key_spki_hex;
  meta.public_key_fpr_hex = pub.public_key_fpr_hex;
  meta.has_software_key = true;
  PQ_TRY_STATUS(store_account_key_meta(account_id, meta));
  return pub;
}

// An empty session means nobody is signed in; the session's value is the account id itself.
Result<std::string> current_account_id(const SignedInAccount& session) {
  if (!session) return err(std::string(kNotAuthenticated));
  return *session;
}

// Nothing is written to the credential store. A second call for the same account replaces the
// earlier key.
Result<AccountKeyPublic> AccountKeys::create_ephemeral_key(const SignedInAccount& session) {
  PQ_TRY(auto account_id, current_account_id(session));
  PQ_TRY_WITH(auto secret, new_p256_secret(), [](const WalletError& e) { return e.display(); });
  PQ_TRY_WITH(auto der, p256_public_key_der(secret.span()),
              [](std::string e) { return WalletError::signing(std::move(e)).display(); });
  AccountKeyPublic pub = account_key_public(der, kSoftwareEs256, kEphemeral);

  // Taken only after the key has been generated, so other users of the map do not wait for that
  // work.
  std::lock_guard lock(ephemeral_mutex_);
  EphemeralKeyEntry& entry = ephemeral_[account_id];
  // The entry may be left from an earlier key, whose enrolled id must not be matched to the new
  // secret.
  entry.key_id.reset();
  // Counted on the boot clock, not Unix time; ephemeral_alive must compare against the same clock.
  entry.expires_boot_nanos = secrets_.clock().boot_nanos() + kEphemeralLifetimeSecs * kNanosPerSec;
  entry.secret = secret;
  return pub;
}

WalletStatus AccountKeys::bind_enrolled_key(std::string_view account_id, std::string_view key_id,
                                            std::string_view key_type, std::string_view trust_level,
                                            std::string_view public_key_fpr_hex, std::string_view public_key_spki_hex) {
  // Trust level is tested before key type. An ephemeral key gets only its id recorded, in memory,
  // and must already have been created by create_ephemeral_key.
  if (trust_level == kEphemeral) {
    std::lock_guard lock(ephemeral_mutex_);
    auto it = ephemeral_.find(account_id);
    if (it == ephemeral_.end()) return make_err(WalletError::not_initialized());
    it->second.key_id = std::string(key_id);
    return {};
  }
  if (key_type == kRecoveryEd25519) {
    // Once the seed is gone, sign_pending_recovery finds nothing and signing moves on to the other
    // keys.
    forget_recovery_key(account_id);
    return {};
  }
  // Any other key is described in the credential store, so its id outlives the process.
  AccountKeyMeta meta = load_account_key_meta(account_id);
  meta.key_id = std::string(key_id);
  meta.key_type = std::string(key_type);
  meta.trust_level = std::string(trust_level);
  meta.public_key_fpr_hex = std::string(public_key_fpr_hex);
  meta.public_key_spki_hex = std::string(public_key_spki_hex);
  meta.has_software_key = true;
  return store_account_key_meta(account_id, meta);
}

bool AccountKeys::ephemeral_alive(const EphemeralKeyEntry& e) const {
  // Strictly greater: at the exact expiry instant the key is already dead.
  return e.expires_boot_nanos > secrets_.clock().boot_nanos();
}

// Not a pure query: an expired entry is erased here, which drops its secret.
bool AccountKeys::has_live_ephemeral_key(std::string_view account_id) {
  std::lock_guard lock(ephemeral_mutex_);
  auto it = ephemeral_.find(account_id);
  if (it == ephemeral_.end()) return false;
  if (ephemeral_alive(it->second)) return true;
  ephemeral_.erase(it);
  return false;
}

LocalAccountKeyInfo AccountKeys::account_key_status(std::string_view account_id) {
  const AccountKeyMeta meta = load_account_key_meta(account_id);
  // Takes ephemeral_mutex_ itself, so it runs before the lock below.
  const bool live = has_live_ephemeral_key(account_id);
  std::optional<std::uint64_t> expires_at;
  if (live) {
    std::lock_guard lock(ephemeral_mutex_);
    // The lock was released after the liveness check, so the entry may have gone and is looked up
    // again.
    if (auto it = ephemeral_.find(account_id); it != ephemeral_.end()) {
      // Converts the boot-clock expiry to Unix time. With 90.5 seconds left at Unix time 1000 the
      // answer is 1090; a key that ran out since the check counts as 0 seconds left, never as a
      // negative number cast to unsigned.
      const std::int64_t left = it->second.expires_boot_nanos - secrets_.clock().boot_nanos();
      const std::int64_t whole = left > 0 ? left / kNanosPerSec : 0;
      expires_at = static_cast<std::uint64_t>(whole) + static_cast<std::uint64_t>(secrets_.clock().unix_secs());
    }
  }
  LocalAccountKeyInfo info;
  info.key_id = meta.key_id;
  info.key_type = meta.key_type.value_or(std::string(kSoftwareEs256));
  // A live session key sets the reported trust level only while no enrolled key id is stored;
  // otherwise the stored level wins.
  info.trust_level =
      (live && !meta.key_id) ? std::string(kEphemeral) : meta.trust_level.value_or(std::string(kTrusted));
  info.public_key_fpr_hex = meta.public_key_fpr_hex;
  info.public_key_spki_hex = meta.public_key_spki_hex;
  // Either sign is enough, so a sealed key is reported even when the metadata does not mention it.
  info.has_software_key = meta.has_software_key || secrets_.account_key_exists(account_id);
  info.has_ephemeral_key = live;
  info.ephemeral_expires_at_unix = expires_at;
  return info;
}

// Drops the session key even if it has not expired; an account without one is no error.
void AccountKeys::forget_unlocked_account_key(std::string_view account_id) {
  std::lock_guard lock(ephemeral_mutex_);
  if (auto it = ephemeral_.find(account_id); it != ephemeral_.end()) ephemeral_.erase(it);
}

// Also ends the chance to answer the challenge: check_recovery_answers then reports not
// initialized.
void AccountKeys::forget_recovery_key(std::string_view account_id) {
  std::lock_guard lock(recovery_mutex_);
  if (auto it = recovery_.find(account_id); it != recovery_.end()) recovery_.erase(it);
}

AccountKeyMeta AccountKeys::load_account_key_meta(std::string_view account_id) {
  auto text = secrets_.read_credential_entry(meta_entry(account_id));
  if (!text) {
    AccountKeyMeta empty;
    // Without metadata, the flag is taken from whether a sealed key exists.
    empty.has_software_key = secrets_.account_key_exists(account_id);
    return empty;
  }
  // Text that does not decode is treated as default metadata, not as an error.
  return secrets_.codecs().read_account_key_meta(*text).value_or(AccountKeyMeta{});
}

WalletStatus AccountKeys::store_account_key_meta(std::string_view account_id, const AccountKeyMeta& meta) {
  return secrets_.write_credential_entry(meta_entry(account_id), secrets_.codecs().write_account_key_meta(meta));
}

// The device id is the wallet address, so asking for it goes through ensure_wallet.
Result<std::string> AccountKeys::current_device_id(const SignedInAccount& session) {
  PQ_TRY(auto account_id, current_account_id(session));
  PQ_TRY_WITH(auto address, secrets_.ensure_wallet(account_id), [](const WalletError& e) { return e.display(); });
  return address;
}

Result<std::string> AccountKeys::unlock_wallet_address(std::string_view account_id, std::string_view pin) {
  auto display = [](const WalletError& e) { return e.display(); };
  // These locals hide the helpers of the same name above: they name the wallet's entries, not the
  // account key's.
  const std::string key_entry = std::string(account_id) + "-wallet-key";
  const std::string salt_entry = std::string(account_id) + "-wallet-salt";
  // Checked first so that an account without a wallet gets "not initialized" and not an unsealing
  // error.
  if (!secrets_.read_credential_entry(key_entry)) return err(WalletError::not_initialized().display());
  PQ_TRY_WITH(auto secret, secrets_.unseal_with_pin(pin, key_entry, salt_entry), display);
  // The fixed-size span below reads exactly 32 bytes, so the length has to be settled before it is
  // made.
  if (secret.size() != 32) return err(std::string("Invalid key length"));
  const std::string address = wallet_address_from_secret(std::span<const std::uint8_t, 32>(secret.data(), 32));
  auto stored = secrets_.store_wallet_meta(account_id, WalletMeta{address, true});
  if (!stored.ok()) return err(stored.error().display());
  return address;
}

// ---- Signing ---------------------------------------------------------------

WalletResult<SignOwnershipResult> AccountKeys::sign_with_account_key(std::string_view account_id,
                                                                     std::string_view payload_hex,
                                                                     std::string_view key_id_text,
                                                                     std::optional<std::string_view> pin) {
  // The payload must parse before any key is touched. The view shown to the user and the signed
  // message both come from these same bytes.
  PQ_TRY_WITH(auto bytes, ownership_log::decode_payload_hex(payload_hex), WalletError::hex);
  PQ_TRY_WITH(auto payload, ownership_log::parse_ownership_payload(bytes), WalletError::signing);
  const OwnershipPayloadView view = describe_ownership_payload(payload);
  const std::vector<std::uint8_t> message = ownership_log::ownership_signing_message(bytes);

  const std::string_view key_id = trim_white_space(key_id_text);

  // A lambda, so that each early return ends only the choice of key and all failures leave through
  // the one check after it.
  auto signature = [&]() -> WalletResult<Signature64> {
    // No particular key was asked for. A pending recovery key comes first, then a live session key
    // if no PIN was given, then the software key; giving a PIN therefore selects the software key
    // even while a session key is live.
    if (key_id.empty() || key_id == "pending") {
      if (auto signed_ = sign_pending_recovery(account_id, message)) return *signed_;
      if (has_live_ephemeral_key(account_id) && !pin) return sign_ephemeral(account_id, message);
      return sign_software(account_id, pin, message);
    }
    if (key_id == "software") return sign_software(account_id, pin, message);
    if (key_id == "ephemeral") return sign_ephemeral(account_id, message);
    {
      // Held through the signature, since another thread could replace or erase the entry. The
      // block ends the lock before the steps below take others.
      std::lock_guard lock(ephemeral_mutex_);
      auto it = ephemeral_.find(account_id);
      if (it != ephemeral_.end() && it->second.key_id && *it->second.key_id == key_id) {
        // An expired key that matches by id is an error, with no fallback to a different key.
        if (!ephemeral_alive(it->second)) return make_err(signing("Ephemeral session key has expired"));
        PQ_TRY_WITH(auto sig, sign_es256(it->second.secret.span(), message), WalletError::signing);
        return sig;
      }
    }
    if (auto signed_ = sign_pending_recovery(account_id, message)) return *signed_;
    const AccountKeyMeta meta = load_account_key_meta(account_id);
    if (!meta.key_id || *meta.key_id == key_id) return sign_software(account_id, pin, message);
    return make_err(signing("No local private key matches this account key"));
  }();
  if (!signature.ok()) return make_err(std::move(signature).error());
  return SignOwnershipResult{hex_encode(*signature), view.display, view.event_type};
}

WalletResult<Signature64> AccountKeys::sign_with_software_key(std::string_view account_id,
                                                              std::optional<std::string_view> pin, ByteSpan message) {
  return sign_software(account_id, pin, message);
}

WalletResult<Signature64> AccountKeys::sign_with_ephemeral_key(std::string_view account_id, ByteSpan message) {
  return sign_ephemeral(account_id, message);
}

WalletResult<Signature64> AccountKeys::sign_software(std::string_view account_id, std::optional<std::string_view> pin,
                                                     ByteSpan message) {
  // Refused before the credential store is read.
  if (!pin) return make_err(signing("PIN required to use this device key"));
  PQ_TRY(auto secret, secrets_.unseal_with_pin(*pin, key_entry(account_id), salt_entry(account_id)));
  if (secret.size() != 32) return make_err(signing("Invalid software key length"));
  PQ_TRY_WITH(auto sig, sign_es256(secret.span(), message), WalletError::signing);
  return sig;
}

WalletResult<Signature64> AccountKeys::sign_ephemeral(std::string_view account_id, ByteSpan message) {
  // Stays locked while signing because the secret is used in place, inside the map.
  std::lock_guard lock(ephemeral_mutex_);
  auto it = ephemeral_.find(account_id);
  if (it == ephemeral_.end()) return make_err(WalletError::not_initialized());
  // Reports expiry but leaves the entry; has_live_ephemeral_key is what removes it.
  if (!ephemeral_alive(it->second)) return make_err(signing("Ephemeral session key has expired"));
  PQ_TRY_WITH(auto sig, sign_es256(it->second.secret.span(), message), WalletError::signing);
  return sig;
}

// nullopt means there is no pending recovery key and the caller should try the next one; a value
// holds the signature, made with Ed25519 and not ES256.
std::optional<WalletResult<Signature64>> AccountKeys::sign_pending_recovery(std::string_view account_id,
                                                                            ByteSpan message) {
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.find(account_id);
  if (it == recovery_.end()) return std::nullopt;
  return WalletResult<Signature64>(sign_ed25519(it->second.seed.span(), message));
}

// ---- Recovery phrase ---------------------------------------------------------

Result<RecoveryPhrase> AccountKeys::new_recovery_phrase(const SignedInAccount& session) {
  PQ_TRY(auto account_id, current_account_id(session));

  Secret32 entropy;
  if (auto st = secrets_.random().fill(entropy.span()); !st.ok())
    return err(WalletError::signing(st.error()).display());
  const auto list = bip39_english_words();
  // bip39_words indexes the list with 11-bit numbers up to 2047 and does not check them, so a
  // shorter list must be stopped here.
  if (list.size() != kBip39WordCount)
    return err(
        WalletError::signing("BIP39 wordlist must have 2048 words, got " + std::to_string(list.size())).display());
  std::vector<std::string> words = bip39_words(entropy.span(), list);
  entropy.clear();

  // Words joined by single spaces are the exact input of the derivation; another separator would
  // give another key.
  std::string phrase;
  for (const auto& w : words) {
    if (!phrase.empty()) phrase.push_back(' ');
    phrase += w;
  }
  // The second input is a fixed tag, not a random salt, so the words alone are enough to derive
  // the same seed again.
  auto seed = derive_key_default_cost(phrase, as_bytes(kRecoveryDomainTag));
  // Wiped before the result is checked, so a failed derivation leaves no joined phrase behind.
  wipe(phrase);
  if (!seed.ok()) return err(seed.error().display());
  std::vector<std::uint8_t> der = ed25519_public_key_der(seed->span());

  std::vector<std::uint32_t> indexes;
  while (indexes.size() < kChallengeCount) {
    std::array<std::uint8_t, 4> raw{};
    if (auto st = secrets_.random().fill(raw); !st.ok()) return err(WalletError::signing(st.error()).display());
    const std::uint32_t number = static_cast<std::uint32_t>(raw[0]) << 24 | static_cast<std::uint32_t>(raw[1]) << 16 |
                                 static_cast<std::uint32_t>(raw[2]) << 8 | raw[3];
    // Positions count from 1: 50 % 24 + 1 gives word 3.
    const std::uint32_t index = number % kPhraseWords + 1;
    // A repeated position is dropped and drawn again, so the loop ends with three different ones.
    if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
  }
  std::sort(indexes.begin(), indexes.end());

  // Copies the words, so it must come before they are moved into the entry below.
  RecoveryPhrase answer{words, indexes};
  {
    // Taken after the costly derivation, and the entry is filled in one go so that no reader sees
    // words of one phrase with the seed of another.
    std::lock_guard lock(recovery_mutex_);
    RecoveryKeyEntry& entry = recovery_[account_id];
    // Words of an earlier phrase are overwritten before the move releases their memory.
    for (auto& w : entry.words) wipe(w);
    entry.words = std::move(words);
    entry.public_key_der = std::move(der);
    entry.seed = *seed;
    entry.challenge_indexes = indexes;
  }
  return answer;
}

Result<AccountKeyPublic> AccountKeys::check_recovery_answers(const SignedInAccount& session,
                                                             const std::vector<RecoveryChallengeWord>& answers) {
  PQ_TRY(auto account_id, current_account_id(session));
  // Held to the end because entry refers into the map.
  std::lock_guard lock(recovery_mutex_);
  auto it = recovery_.find(account_id);
  if (it == recovery_.end()) return err(WalletError::not_initialized().display());
  const RecoveryKeyEntry& entry = it->second;
  if (answers.size() != kChallengeCount) return err(signing("Re-enter exactly three words").display());

  // One text for a wrong word, a position not asked for and a repeated position, so the reply does
  // not tell which it was.
  const std::string mismatch = signing("Recovery words do not match. Check the phrase you wrote down.").display();
  std::vector<std::uint32_t> answered;
  for (const auto& answer : answers) {
    // Must precede the lookup in entry.words: index - 1 would wrap around for 0.
    if (answer.index < 1 || answer.index > kPhraseWords) return err(signing("Invalid word index").display());
    // Each challenged position must be answered once; other positions do
    // not count as proof that the phrase was written down.
    const bool challenged = std::find(entry.challenge_indexes.begin(), entry.challenge_indexes.end(), answer.index) !=
                            entry.challenge_indexes.end();
    const bool repeated = std::find(answered.begin(), answered.end(), answer.index) != answered.end();
    // Exactly three answers, all challenged and none repeated, together cover all three challenged
    // positions.
    if (!challenged || repeated) return err(mismatch);
    answered.push_back(answer.index);
    // Case and surrounding white space are forgiven: " Abandon " matches "abandon".
    std::string typed = to_lower_ascii(trim_white_space(answer.word));
    const bool same = trim_white_space(entry.words[answer.index - 1]) == typed;
    // Wiped before the outcome is acted on, so a mismatch does not skip it.
    wipe(typed);
    if (!same) return err(mismatch);
  }
  // The entry stays in recovery_, so the key can still sign until bind_enrolled_key drops it.
  return account_key_public(entry.public_key_der, kRecoveryEd25519, kTrusted);
}

}  // namespace pq::account_crypto
