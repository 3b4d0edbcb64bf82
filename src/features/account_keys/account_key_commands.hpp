#pragma once
// The account-key commands that need no backend call: reading an ownership
// payload before it is signed, binding an enrolled key, the local key state,
// the ephemeral key, the recovery phrase's two steps and this device's id.
#include "ipc/dispatcher.hpp"

namespace pq::account_keys {

// All seven are synchronous commands. Every one but decode_ownership_payload
// works on the signed-in account (the managed api::FeatureContext) and the
// managed account_crypto::AccountKeys; those six derive keys or use the
// credential store, so their bodies run one at a time, in call order, on
// the blocking pool, and the calls are answered when they end.
void register_account_key_commands(ipc::CommandTable& table);

}  // namespace pq::account_keys
