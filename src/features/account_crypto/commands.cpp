/*
 * Thin command bodies over AccountKeys and the ownership log's payload parser. Each one passes its
 * arguments on, and typed wallet errors that surface here are flattened to display text. The
 * account always comes from the session, never from a separate argument, so a command that needs
 * an account fails when nobody is signed in.
 */
#include "account_crypto/commands.hpp"

#include "account_crypto/payload_view.hpp"
#include "core/try.hpp"
#include "ownership_log/payload.hpp"

namespace pq::account_crypto {

Result<OwnershipPayloadView> decode_ownership_payload(std::string_view payload_hex) {
  // The two steps wrap their errors differently, so the text tells bad hex from bytes that are no
  // valid payload.
  PQ_TRY_WITH(auto bytes, ownership_log::decode_payload_hex(payload_hex),
              [](std::string e) { return WalletError::hex(std::move(e)).display(); });
  PQ_TRY_WITH(auto payload, ownership_log::parse_ownership_payload(bytes),
              [](std::string e) { return WalletError::signing(std::move(e)).display(); });
  return describe_ownership_payload(payload);
}

Status bind_enrolled_account_key(AccountKeys& keys, const SignedInAccount& session, std::string_view key_id,
                                 std::string_view key_type, std::string_view trust_level,
                                 std::string_view public_key_fpr_hex, std::string_view public_key_spki_hex) {
  PQ_TRY(auto account_id, current_account_id(session));
  // Returns a WalletStatus, whose error type differs from this function's, hence the conversion by
  // hand.
  auto st = keys.bind_enrolled_key(account_id, key_id, key_type, trust_level, public_key_fpr_hex, public_key_spki_hex);
  if (!st.ok()) return err(st.error().display());
  return {};
}

Result<LocalAccountKeyInfo> get_local_account_key_info(AccountKeys& keys, const SignedInAccount& session) {
  PQ_TRY(auto account_id, current_account_id(session));
  // Cannot fail once the account is known; missing metadata shows up as defaults in the record.
  return keys.account_key_status(account_id);
}

Result<AccountKeyPublic> create_ephemeral_account_key(AccountKeys& keys, const SignedInAccount& session) {
  return keys.create_ephemeral_key(session);
}

Result<RecoveryPhrase> generate_recovery_phrase(AccountKeys& keys, const SignedInAccount& session) {
  return keys.new_recovery_phrase(session);
}

Result<AccountKeyPublic> confirm_recovery_phrase(AccountKeys& keys, const SignedInAccount& session,
                                                 const std::vector<RecoveryChallengeWord>& answers) {
  return keys.check_recovery_answers(session, answers);
}

Result<std::string> get_device_id(AccountKeys& keys, const SignedInAccount& session) {
  return keys.current_device_id(session);
}

}  // namespace pq::account_crypto
