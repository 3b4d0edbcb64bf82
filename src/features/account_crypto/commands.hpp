#pragma once
// Bodies of the synchronous account-key commands. Each takes its arguments,
// runs one operation and answers its record or its error as display text.
#include <string>
#include <string_view>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_crypto/records.hpp"
#include "core/result.hpp"

namespace pq::account_crypto {

// Needs no session: decodes and describes a payload given as hex text.
// Errors: "Hex error: {}" or "Signing error: {}".
Result<OwnershipPayloadView> decode_ownership_payload(std::string_view payload_hex);

Status bind_enrolled_account_key(AccountKeys& keys, const SignedInAccount& session, std::string_view key_id,
                                 std::string_view key_type, std::string_view trust_level,
                                 std::string_view public_key_fpr_hex, std::string_view public_key_spki_hex);
Result<LocalAccountKeyInfo> get_local_account_key_info(AccountKeys& keys, const SignedInAccount& session);
Result<AccountKeyPublic> create_ephemeral_account_key(AccountKeys& keys, const SignedInAccount& session);
// Runs the recovery seed's Argon2 derivation (about 19 MiB) within the call.
Result<RecoveryPhrase> generate_recovery_phrase(AccountKeys& keys, const SignedInAccount& session);
Result<AccountKeyPublic> confirm_recovery_phrase(AccountKeys& keys, const SignedInAccount& session,
                                                 const std::vector<RecoveryChallengeWord>& answers);
Result<std::string> get_device_id(AccountKeys& keys, const SignedInAccount& session);

}  // namespace pq::account_crypto
