// The codecs and catalogue shapes of the request bodies and the account
// profile.
#include "account_keys/records.hpp"

// Instantiates the codecs for the ten records not covered by records.cpp, and the shapes for those
// of them that the header gives one. OwnershipSignatureItem is listed in its own right although it
// travels inside AttachOwnershipSignaturesBody.
PQ_JSON_DEFINE_CODEC(pq::account_keys::PrepareAccountKeyBody);
PQ_JSON_DEFINE_CODEC(pq::account_keys::EnrollAccountKeyBody);
PQ_JSON_DEFINE_CODEC(pq::account_keys::RevokeAccountKeyBody);
PQ_JSON_DEFINE_CODEC(pq::account_keys::PrepareRevokeBody);
PQ_JSON_DEFINE_CODEC(pq::account_keys::OwnershipSignatureItem);
PQ_JSON_DEFINE_CODEC(pq::account_keys::AttachOwnershipSignaturesBody);
PQ_JSON_DEFINE_CODEC(pq::account_keys::ParentalConsent);
PQ_JSON_DEFINE_CODEC(pq::account_keys::AccountProfile);
PQ_JSON_DEFINE_CODEC(pq::account_keys::UpdateAccountProfileBody);
PQ_JSON_DEFINE_CODEC(pq::account_keys::ParentalConsentRequestBody);
// Seven shapes for ten codecs: the three records without one here have no shape declaration in the
// header either, so adding a shape means changing both places.
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::PrepareAccountKeyBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::EnrollAccountKeyBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::RevokeAccountKeyBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::OwnershipSignatureItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::AttachOwnershipSignaturesBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::ParentalConsent);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::AccountProfile);
