// The codecs and catalogue shapes of the key paths' records.
#include "account_keys/records.hpp"

// Instantiates the codec and the catalogue shape for the six records that the backend answers with
// on the key paths, each matching one declaration in the header.
PQ_JSON_DEFINE_CODEC(pq::account_keys::AccountKeyRow);
PQ_JSON_DEFINE_CODEC(pq::account_keys::ListAccountKeysResponse);
PQ_JSON_DEFINE_CODEC(pq::account_keys::AccountKeyOtpResponse);
PQ_JSON_DEFINE_CODEC(pq::account_keys::PrepareAccountKeyResponse);
PQ_JSON_DEFINE_CODEC(pq::account_keys::EnrolledAccountKeyResponse);
PQ_JSON_DEFINE_CODEC(pq::account_keys::RevokeAccountKeyResponse);
// These six have both a codec and a shape, so a new answer record needs a line in each group.
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::AccountKeyRow);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::ListAccountKeysResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::AccountKeyOtpResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::PrepareAccountKeyResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::EnrolledAccountKeyResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::account_keys::RevokeAccountKeyResponse);
