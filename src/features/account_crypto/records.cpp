/*
 * Defines the JSON codecs of the account records and the stored-record interface on top of them.
 * Pin attempts, wallet metadata and key metadata pass through that interface; writing serializes
 * directly, while reading goes through one shared helper that turns a parse failure into no value.
 */
#include "account_crypto/records.hpp"

// One definition for each codec the header declares, at global scope with qualified names as
// there; a new record needs both lines.
PQ_JSON_DEFINE_CODEC(pq::account_crypto::PinAttempts);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::WalletMeta);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::AccountKeyMeta);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::RememberedAccount);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::AccountsRoster);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::AccountKeyPublic);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::LocalAccountKeyInfo);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::RecoveryPhrase);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::RecoveryChallengeWord);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::OwnershipPayloadView);
PQ_JSON_DEFINE_CODEC(pq::account_crypto::SignOwnershipResult);

namespace pq::account_crypto {
namespace {

// Drops the parser's error, so callers cannot learn why a text was rejected.
template <class T>
std::optional<T> read_or_none(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::string JsonRecordCodecs::write_pin_attempts(const PinAttempts& r) const { return json::to_text(r); }
std::optional<PinAttempts> JsonRecordCodecs::read_pin_attempts(std::string_view text) const {
  return read_or_none<PinAttempts>(text);
}
std::string JsonRecordCodecs::write_wallet_meta(const WalletMeta& r) const { return json::to_text(r); }
std::optional<WalletMeta> JsonRecordCodecs::read_wallet_meta(std::string_view text) const {
  return read_or_none<WalletMeta>(text);
}
std::string JsonRecordCodecs::write_account_key_meta(const AccountKeyMeta& r) const { return json::to_text(r); }
std::optional<AccountKeyMeta> JsonRecordCodecs::read_account_key_meta(std::string_view text) const {
  return read_or_none<AccountKeyMeta>(text);
}

// Built on first use and kept until the program ends, so the reference may be stored. The object
// has no state, so callers can share it.
const StoredRecordCodecs& json_record_codecs() {
  static const JsonRecordCodecs codecs;
  return codecs;
}

}  // namespace pq::account_crypto
