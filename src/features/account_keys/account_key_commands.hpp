#pragma once
// The account-key commands: the local ones (reading an ownership payload
// before it is signed, binding an enrolled key, the local key state, the
// ephemeral key, the recovery phrase's two steps and this device's id), the
// software key's creation, enrolment and revocation with the backend,
// signing ownership payloads after the user's consent and attaching them to
// a purchase, and the account profile with parental consent.
#include "ipc/dispatcher.hpp"

namespace pq::account_keys {

// Seven synchronous commands. Every one but decode_ownership_payload works
// on the signed-in account (the managed api::FeatureContext) and the
// managed account_crypto::AccountKeys; those six derive keys or use the
// credential store, so their bodies run one at a time, in call order, on
// the blocking pool (the managed KeyCommandLine), and the calls are answered
// when they end.
// Twelve asynchronous ones: each backend command is one request (two after
// a 401 and a refresh); key creation and signing run on the blocking pool;
// signing waits for the user's "Sign" in the managed SigningConsent.
void register_account_key_commands(ipc::CommandTable& table);

}  // namespace pq::account_keys
