/*
 * Describes plain value records once each and lets both JSON codecs and catalogue shapes be built
 * from that single description. Each struct is followed by a `json_describe` overload that pairs
 * wire names with members and says which of them must be present. The macros at the end declare
 * the codec and shape, and the two source files define them, so including this header does not
 * instantiate them. No record checks its contents: a body with empty strings is as well formed
 * here as a filled one.
 */
#pragma once
// The account-key, ownership-signature and account-profile records: the
// backend's answers, handed to the web interface unchanged, and the request
// bodies the commands send. Ids, key kinds, hex texts and date-times are
// opaque text here; the backend judges them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::account_keys {

// ---- answers of the key paths ----

struct AccountKeyRow {
  std::string id;
  std::string key_type;
  std::string trust_level;
  std::string public_key_fpr;
  // None and an empty string are different values here; code reading a label has to handle both.
  std::optional<std::string> label;
  std::string added_via;
  std::string created_at;
  std::optional<std::string> expires_at;
  // Nothing here derives a key's status: whoever wants the usable keys must look at this and at
  // `expires_at` itself.
  std::optional<std::string> revoked_at;
};
// The unnamed `json::Of` parameter only selects the overload for the type. The quoted names are
// the wire names and the pointers are the C++ members, so renaming a member leaves the JSON
// unchanged, while changing a quoted name changes the contract with the backend and the page.
constexpr auto json_describe(json::Of<AccountKeyRow>) {
  using R = AccountKeyRow;
  // The nullable members are described with `json::optional` here but with `json::defaulted` in
  // the other records; keep each record's own form when editing.
  return json::record<R>("AccountKeyRow", json::required("id", &R::id), json::required("key_type", &R::key_type),
                         json::required("trust_level", &R::trust_level),
                         json::required("public_key_fpr", &R::public_key_fpr), json::optional("label", &R::label),
                         json::required("added_via", &R::added_via), json::required("created_at", &R::created_at),
                         json::optional("expires_at", &R::expires_at), json::optional("revoked_at", &R::revoked_at));
}

// Stands after AccountKeyRow because its list holds rows by value and its codec reuses the row's
// description.
struct ListAccountKeysResponse {
  std::vector<AccountKeyRow> keys;
  std::optional<std::string> log_subject_id;
  bool has_recovery_key = false;
  bool is_test_account = false;
};
constexpr auto json_describe(json::Of<ListAccountKeysResponse>) {
  using R = ListAccountKeysResponse;
  // Only `keys` is required. The other three are defaulted, and their members start as none, false
  // and false.
  return json::record<R>("ListAccountKeysResponse", json::required("keys", &R::keys),
                         json::defaulted("log_subject_id", &R::log_subject_id),
                         json::defaulted("has_recovery_key", &R::has_recovery_key),
                         json::defaulted("is_test_account", &R::is_test_account));
}

struct AccountKeyOtpResponse {
  std::string verification_id;
  std::string expires_at;
};
constexpr auto json_describe(json::Of<AccountKeyOtpResponse>) {
  using R = AccountKeyOtpResponse;
  // Both members are required; neither has a fallback value that a caller could mistake for an
  // answer.
  return json::record<R>("AccountKeyOtpResponse", json::required("verification_id", &R::verification_id),
                         json::required("expires_at", &R::expires_at));
}

// The answer of both prepare paths: the entry to sign.
struct PrepareAccountKeyResponse {
  // The enrolment and revocation bodies below both carry a `payload_id` beside a `signature_hex`,
  // so the id has to be kept until the signature is made.
  std::string payload_id;
  std::string payload_hex;
  std::string signed_hex;
};
constexpr auto json_describe(json::Of<PrepareAccountKeyResponse>) {
  using R = PrepareAccountKeyResponse;
  return json::record<R>("PrepareAccountKeyResponse", json::required("payload_id", &R::payload_id),
                         json::required("payload_hex", &R::payload_hex), json::required("signed_hex", &R::signed_hex));
}

struct EnrolledAccountKeyResponse {
  AccountKeyRow key;
  std::int64_t log_seq = 0;
};
constexpr auto json_describe(json::Of<EnrolledAccountKeyResponse>) {
  using R = EnrolledAccountKeyResponse;
  // The new row is nested under "key" and not spread into the answer, so a change to AccountKeyRow
  // changes this answer as well.
  return json::record<R>("EnrolledAccountKeyResponse", json::required("key", &R::key),
                         json::required("log_seq", &R::log_seq));
}

struct RevokeAccountKeyResponse {
  std::int64_t log_seq = 0;
};
constexpr auto json_describe(json::Of<RevokeAccountKeyResponse>) {
  using R = RevokeAccountKeyResponse;
  // A record with one member is still an object on the wire, not a bare number.
  return json::record<R>("RevokeAccountKeyResponse", json::required("log_seq", &R::log_seq));
}

// ---- bodies the page passes as `body` ----
// Optional members that are none stay out of the body sent to the backend.

struct PrepareAccountKeyBody {
  std::string key_type;
  std::string trust_level;
  std::string public_key_spki_hex;
  std::string added_via;
  // The only member that may be none; a body without it is sent with four members, not with a null
  // fifth.
  std::optional<std::string> added_by_key_id;
};
constexpr auto json_describe(json::Of<PrepareAccountKeyBody>) {
  using R = PrepareAccountKeyBody;
  return json::record<R>(
      "PrepareAccountKeyBody", json::required("key_type", &R::key_type), json::required("trust_level", &R::trust_level),
      json::required("public_key_spki_hex", &R::public_key_spki_hex), json::required("added_via", &R::added_via),
      json::defaulted("added_by_key_id", &R::added_by_key_id).omit_if_absent());
}

// Repeats the five members of PrepareAccountKeyBody and adds the payload's id, its signature, a
// label and the one-time code. Nothing in the record compares the repeated values with those sent
// for the preparation, so the caller has to keep them the same.
struct EnrollAccountKeyBody {
  std::string key_type;
  std::string trust_level;
  std::string public_key_spki_hex;
  std::optional<std::string> label;
  std::string added_via;
  std::string payload_id;
  std::string signature_hex;
  // The code and its verification id are separate optionals. The record accepts one without the
  // other, so keeping them paired is up to whoever fills the body.
  std::optional<std::string> otp_code;
  std::optional<std::string> otp_verification_id;
  std::optional<std::string> added_by_key_id;
};
constexpr auto json_describe(json::Of<EnrollAccountKeyBody>) {
  using R = EnrollAccountKeyBody;
  // Six members are required and four are left out when none, so the shortest body has six members
  // and the fullest has ten.
  return json::record<R>(
      "EnrollAccountKeyBody", json::required("key_type", &R::key_type), json::required("trust_level", &R::trust_level),
      json::required("public_key_spki_hex", &R::public_key_spki_hex),
      json::defaulted("label", &R::label).omit_if_absent(), json::required("added_via", &R::added_via),
      json::required("payload_id", &R::payload_id), json::required("signature_hex", &R::signature_hex),
      json::defaulted("otp_code", &R::otp_code).omit_if_absent(),
      json::defaulted("otp_verification_id", &R::otp_verification_id).omit_if_absent(),
      json::defaulted("added_by_key_id", &R::added_by_key_id).omit_if_absent());
}

// The key that goes away has no member of its own in this body; the one key id here is
// `revoked_by_key_id`.
struct RevokeAccountKeyBody {
  std::string revoked_by_key_id;
  std::string reason;
  std::string payload_id;
  std::string signature_hex;
};
constexpr auto json_describe(json::Of<RevokeAccountKeyBody>) {
  using R = RevokeAccountKeyBody;
  return json::record<R>("RevokeAccountKeyBody", json::required("revoked_by_key_id", &R::revoked_by_key_id),
                         json::required("reason", &R::reason), json::required("payload_id", &R::payload_id),
                         json::required("signature_hex", &R::signature_hex));
}

// Built from the arguments of prepare_revoke_payload.
struct PrepareRevokeBody {
  // These two members appear again in RevokeAccountKeyBody, where the payload's id and signature
  // join them.
  std::string revoked_by_key_id;
  std::string reason;
};
constexpr auto json_describe(json::Of<PrepareRevokeBody>) {
  using R = PrepareRevokeBody;
  return json::record<R>("PrepareRevokeBody", json::required("revoked_by_key_id", &R::revoked_by_key_id),
                         json::required("reason", &R::reason));
}

// Ties one signature to one payload by id, so the order of a list of these items carries no
// meaning that the ids do not.
struct OwnershipSignatureItem {
  std::string payload_id;
  std::string signature_hex;
};
constexpr auto json_describe(json::Of<OwnershipSignatureItem>) {
  using R = OwnershipSignatureItem;
  return json::record<R>("OwnershipSignatureItem", json::required("payload_id", &R::payload_id),
                         json::required("signature_hex", &R::signature_hex));
}

struct AttachOwnershipSignaturesBody {
  std::string payment_transaction_id;
  // Named once beside the list, so all the signatures in one body belong to the same signer;
  // signatures by two keys need two bodies.
  std::string signer_key_id;
  // The member is required but its length is not checked here: an empty list is a well-formed
  // value.
  std::vector<OwnershipSignatureItem> signatures;
  std::optional<std::string> otp_code;
  std::optional<std::string> otp_verification_id;
};
constexpr auto json_describe(json::Of<AttachOwnershipSignaturesBody>) {
  using R = AttachOwnershipSignaturesBody;
  return json::record<R>(
      "AttachOwnershipSignaturesBody", json::required("payment_transaction_id", &R::payment_transaction_id),
      json::required("signer_key_id", &R::signer_key_id), json::required("signatures", &R::signatures),
      json::defaulted("otp_code", &R::otp_code).omit_if_absent(),
      json::defaulted("otp_verification_id", &R::otp_verification_id).omit_if_absent());
}

// ---- the account profile ----

struct ParentalConsent {
  // Required on the wire together with `state`; the address and the three date-times are the
  // members that may be none.
  bool required = false;
  std::string state;
  std::optional<std::string> parent_email;
  std::optional<std::string> requested_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> confirmed_at;
};
constexpr auto json_describe(json::Of<ParentalConsent>) {
  using R = ParentalConsent;
  // The defaulted members here do not ask for `omit_if_absent`, unlike those of the request
  // bodies, because this record is an answer and not a body being sent.
  return json::record<R>(
      "ParentalConsent", json::required("required", &R::required), json::required("state", &R::state),
      json::defaulted("parent_email", &R::parent_email), json::defaulted("requested_at", &R::requested_at),
      json::defaulted("expires_at", &R::expires_at), json::defaulted("confirmed_at", &R::confirmed_at));
}

struct AccountProfile {
  std::optional<std::string> country;
  std::optional<std::string> birthdate;
  std::optional<std::string> country_changed_at;
  std::optional<std::string> country_change_available_at;
  // The two consents share one type and are independent: either may be none while the other is
  // present, and none differs from a consent whose `required` is false.
  std::optional<ParentalConsent> parental_consent;
  std::optional<ParentalConsent> premium_consent;
  bool complete = false;
};
constexpr auto json_describe(json::Of<AccountProfile>) {
  using R = AccountProfile;
  // `complete` is the only required member, so it is the backend's word on completeness and is not
  // worked out from the other fields here.
  return json::record<R>(
      "AccountProfile", json::defaulted("country", &R::country), json::defaulted("birthdate", &R::birthdate),
      json::defaulted("country_changed_at", &R::country_changed_at),
      json::defaulted("country_change_available_at", &R::country_change_available_at),
      json::defaulted("parental_consent", &R::parental_consent),
      json::defaulted("premium_consent", &R::premium_consent), json::required("complete", &R::complete));
}

// None means "not mentioned": a body with only a country says nothing about the birthdate, and one
// with neither is an empty object. A none therefore cannot ask for a stored value to be cleared.
struct UpdateAccountProfileBody {
  std::optional<std::string> country;
  std::optional<std::string> birthdate;
};
constexpr auto json_describe(json::Of<UpdateAccountProfileBody>) {
  using R = UpdateAccountProfileBody;
  return json::record<R>("UpdateAccountProfileBody", json::defaulted("country", &R::country).omit_if_absent(),
                         json::defaulted("birthdate", &R::birthdate).omit_if_absent());
}

struct ParentalConsentRequestBody {
  std::string purpose;
  std::string parent_email;
  // Starts as false and is required, so a request states the answer either way and consent has to
  // be set on purpose.
  bool minor_consented = false;
};
constexpr auto json_describe(json::Of<ParentalConsentRequestBody>) {
  using R = ParentalConsentRequestBody;
  return json::record<R>("ParentalConsentRequestBody", json::required("purpose", &R::purpose),
                         json::required("parent_email", &R::parent_email),
                         json::required("minor_consented", &R::minor_consented));
}

}  // namespace pq::account_keys

// The macros stand outside the namespace and take fully qualified names. Each codec declared here
// has exactly one definition, the answers of the key paths in records.cpp and the rest in
// records_bodies.cpp; a declaration without its definition would leave users of the codec with
// nothing to link to.
PQ_JSON_DECLARE_CODEC(pq::account_keys::AccountKeyRow);
PQ_JSON_DECLARE_CODEC(pq::account_keys::ListAccountKeysResponse);
PQ_JSON_DECLARE_CODEC(pq::account_keys::AccountKeyOtpResponse);
PQ_JSON_DECLARE_CODEC(pq::account_keys::PrepareAccountKeyResponse);
PQ_JSON_DECLARE_CODEC(pq::account_keys::EnrolledAccountKeyResponse);
PQ_JSON_DECLARE_CODEC(pq::account_keys::RevokeAccountKeyResponse);
PQ_JSON_DECLARE_CODEC(pq::account_keys::PrepareAccountKeyBody);
PQ_JSON_DECLARE_CODEC(pq::account_keys::EnrollAccountKeyBody);
PQ_JSON_DECLARE_CODEC(pq::account_keys::RevokeAccountKeyBody);
PQ_JSON_DECLARE_CODEC(pq::account_keys::PrepareRevokeBody);
PQ_JSON_DECLARE_CODEC(pq::account_keys::OwnershipSignatureItem);
PQ_JSON_DECLARE_CODEC(pq::account_keys::AttachOwnershipSignaturesBody);
PQ_JSON_DECLARE_CODEC(pq::account_keys::ParentalConsent);
PQ_JSON_DECLARE_CODEC(pq::account_keys::AccountProfile);
PQ_JSON_DECLARE_CODEC(pq::account_keys::UpdateAccountProfileBody);
PQ_JSON_DECLARE_CODEC(pq::account_keys::ParentalConsentRequestBody);
// Thirteen of the sixteen records have a shape. PrepareRevokeBody, UpdateAccountProfileBody and
// ParentalConsentRequestBody have a codec only, and the definitions leave out the same three.
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::AccountKeyRow);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::ListAccountKeysResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::AccountKeyOtpResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::PrepareAccountKeyResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::EnrolledAccountKeyResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::RevokeAccountKeyResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::PrepareAccountKeyBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::EnrollAccountKeyBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::RevokeAccountKeyBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::OwnershipSignatureItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::AttachOwnershipSignaturesBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::ParentalConsent);
PQ_BINDINGS_DECLARE_SHAPE(pq::account_keys::AccountProfile);
