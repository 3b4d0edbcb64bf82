#pragma once
// The records of the account keys: what the credential store keeps and what
// the key commands answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace pq::account_crypto {

inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::crypto";

inline constexpr std::string_view kSoftwareEs256 = "software_es256";
inline constexpr std::string_view kRecoveryEd25519 = "recovery_ed25519";
inline constexpr std::string_view kTrusted = "trusted";
inline constexpr std::string_view kEphemeral = "ephemeral";

// Wrong PINs in a row for one sealed secret and the lock they caused.
// Stored as compact JSON under the secret's entry name + "-pin-attempts".
struct PinAttempts {
  std::uint32_t failures = 0;
  std::uint64_t locked_until = 0;  // Unix seconds; 0 = no lock
  bool operator==(const PinAttempts&) const = default;
};
constexpr auto json_describe(json::Of<PinAttempts>) {
  using R = PinAttempts;
  return json::record<R>("PinAttempts", json::required("failures", &R::failures),
                         json::required("locked_until", &R::locked_until));
}

// This device's wallet address for an account, stored as compact JSON under
// "{account}-wallet-meta". `has_key` is written true in every stored record.
struct WalletMeta {
  std::optional<std::string> address;
  bool has_key = false;
  bool operator==(const WalletMeta&) const = default;
};
constexpr auto json_describe(json::Of<WalletMeta>) {
  using R = WalletMeta;
  return json::record<R>("WalletMeta", json::optional("address", &R::address), json::required("has_key", &R::has_key));
}

// What ties the local software key to the key the backend enrolled, stored
// as compact JSON under "{account}-account-meta" with none written as null.
struct AccountKeyMeta {
  std::optional<std::string> key_id;
  std::optional<std::string> key_type;
  std::optional<std::string> trust_level;
  std::optional<std::string> public_key_spki_hex;
  std::optional<std::string> public_key_fpr_hex;
  bool has_software_key = false;
  bool operator==(const AccountKeyMeta&) const = default;
};
constexpr auto json_describe(json::Of<AccountKeyMeta>) {
  using R = AccountKeyMeta;
  return json::record<R>("AccountKeyMeta", json::optional("key_id", &R::key_id),
                         json::optional("key_type", &R::key_type), json::optional("trust_level", &R::trust_level),
                         json::optional("public_key_spki_hex", &R::public_key_spki_hex),
                         json::optional("public_key_fpr_hex", &R::public_key_fpr_hex),
                         json::required("has_software_key", &R::has_software_key));
}

// One account that signed in on this device, as the account picker shows it.
// Nothing in it is secret. `created_at` is the Unix time of the account's
// latest sign-in here.
struct RememberedAccount {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> pseudo;
  std::optional<std::string> avatar_url;
  std::uint64_t created_at = 0;
  bool operator==(const RememberedAccount&) const = default;
};
constexpr auto json_describe(json::Of<RememberedAccount>) {
  using R = RememberedAccount;
  return json::record<R>("RememberedAccount", json::required("id", &R::id), json::optional("email", &R::email),
                         json::optional("name", &R::name), json::optional("pseudo", &R::pseudo),
                         json::defaulted("avatar_url", &R::avatar_url), json::required("created_at", &R::created_at))
      .doc(" Non-secret display metadata for a remembered account (shown in the picker).");
}

// The remembered accounts and the one restored at start-up; the content of
// "accounts-roster.json".
struct AccountsRoster {
  std::optional<std::string> active;
  std::vector<RememberedAccount> accounts;
  bool operator==(const AccountsRoster&) const = default;
};
constexpr auto json_describe(json::Of<AccountsRoster>) {
  using R = AccountsRoster;
  return json::record<R>("AccountsRoster", json::optional("active", &R::active),
                         json::required("accounts", &R::accounts));
}

// The public half of a new key as the web interface receives it.
struct AccountKeyPublic {
  std::string public_key_spki_hex;
  std::string public_key_fpr_hex;
  std::string key_type;
  std::string trust_level;
  bool operator==(const AccountKeyPublic&) const = default;
};
constexpr auto json_describe(json::Of<AccountKeyPublic>) {
  using R = AccountKeyPublic;
  return json::record<R>("AccountKeyPublic", json::required("public_key_spki_hex", &R::public_key_spki_hex),
                         json::required("public_key_fpr_hex", &R::public_key_fpr_hex),
                         json::required("key_type", &R::key_type), json::required("trust_level", &R::trust_level));
}

struct LocalAccountKeyInfo {
  std::optional<std::string> key_id;
  std::string key_type;
  std::string trust_level;
  std::optional<std::string> public_key_fpr_hex;
  std::optional<std::string> public_key_spki_hex;
  bool has_software_key = false;
  bool has_ephemeral_key = false;
  std::optional<std::uint64_t> ephemeral_expires_at_unix;
  bool operator==(const LocalAccountKeyInfo&) const = default;
};
constexpr auto json_describe(json::Of<LocalAccountKeyInfo>) {
  using R = LocalAccountKeyInfo;
  return json::record<R>("LocalAccountKeyInfo", json::optional("key_id", &R::key_id),
                         json::required("key_type", &R::key_type), json::required("trust_level", &R::trust_level),
                         json::optional("public_key_fpr_hex", &R::public_key_fpr_hex),
                         json::optional("public_key_spki_hex", &R::public_key_spki_hex),
                         json::required("has_software_key", &R::has_software_key),
                         json::required("has_ephemeral_key", &R::has_ephemeral_key),
                         json::optional("ephemeral_expires_at_unix", &R::ephemeral_expires_at_unix));
}

struct RecoveryPhrase {
  std::vector<std::string> words;
  // 1-based indexes the user must re-enter (three distinct words).
  std::vector<std::uint32_t> challenge_indexes;
};
constexpr auto json_describe(json::Of<RecoveryPhrase>) {
  using R = RecoveryPhrase;
  return json::record<R>("RecoveryPhrase", json::required("words", &R::words),
                         json::required("challenge_indexes", &R::challenge_indexes)
                             .doc(" 1-based indexes the user must re-enter (three distinct words)."));
}

// One typed-back word: its 1-based place in the phrase and the word. Read
// from an object or from a two-element array in that order.
struct RecoveryChallengeWord {
  std::uint32_t index = 0;
  std::string word;
};
constexpr auto json_describe(json::Of<RecoveryChallengeWord>) {
  using R = RecoveryChallengeWord;
  return json::record<R>("RecoveryChallengeWord", json::required("index", &R::index), json::required("word", &R::word));
}

struct SignOwnershipResult {
  std::string signature_hex;
  std::string display;
  std::string event_type;
};
constexpr auto json_describe(json::Of<SignOwnershipResult>) {
  using R = SignOwnershipResult;
  return json::record<R>("SignOwnershipResult", json::required("signature_hex", &R::signature_hex),
                         json::required("display", &R::display), json::required("event_type", &R::event_type));
}

struct OwnershipPayloadView {
  std::string display;
  std::string event_type;
  std::string subject_id;
  std::string license_id;
  std::string asset_id;
  bool operator==(const OwnershipPayloadView&) const = default;
};
constexpr auto json_describe(json::Of<OwnershipPayloadView>) {
  using R = OwnershipPayloadView;
  return json::record<R>("OwnershipPayloadView", json::required("display", &R::display),
                         json::required("event_type", &R::event_type), json::required("subject_id", &R::subject_id),
                         json::required("license_id", &R::license_id), json::required("asset_id", &R::asset_id));
}

// The text forms of the records kept in the credential store. The key store
// reads and writes them only through this interface; a text that does not
// read gives none.
class StoredRecordCodecs {
 public:
  virtual ~StoredRecordCodecs() = default;
  virtual std::string write_pin_attempts(const PinAttempts& r) const = 0;
  virtual std::optional<PinAttempts> read_pin_attempts(std::string_view text) const = 0;
  virtual std::string write_wallet_meta(const WalletMeta& r) const = 0;
  virtual std::optional<WalletMeta> read_wallet_meta(std::string_view text) const = 0;
  virtual std::string write_account_key_meta(const AccountKeyMeta& r) const = 0;
  virtual std::optional<AccountKeyMeta> read_account_key_meta(std::string_view text) const = 0;
};

// The stored forms: compact JSON objects with the keys in declaration order.
class JsonRecordCodecs final : public StoredRecordCodecs {
 public:
  std::string write_pin_attempts(const PinAttempts& r) const override;
  std::optional<PinAttempts> read_pin_attempts(std::string_view text) const override;
  std::string write_wallet_meta(const WalletMeta& r) const override;
  std::optional<WalletMeta> read_wallet_meta(std::string_view text) const override;
  std::string write_account_key_meta(const AccountKeyMeta& r) const override;
  std::optional<AccountKeyMeta> read_account_key_meta(std::string_view text) const override;
};

// The one instance the key store uses unless it is handed another.
const StoredRecordCodecs& json_record_codecs();

}  // namespace pq::account_crypto

PQ_JSON_DECLARE_CODEC(pq::account_crypto::PinAttempts);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::WalletMeta);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::AccountKeyMeta);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::RememberedAccount);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::AccountsRoster);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::AccountKeyPublic);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::LocalAccountKeyInfo);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::RecoveryPhrase);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::RecoveryChallengeWord);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::OwnershipPayloadView);
PQ_JSON_DECLARE_CODEC(pq::account_crypto::SignOwnershipResult);
