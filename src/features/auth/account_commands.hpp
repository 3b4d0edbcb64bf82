#pragma once
// The account commands: restoring the last account, switching, forgetting,
// signing out and forcing a token refresh. They work on the managed
// auth::AuthState; forgetting and signing out also on the managed
// auth::AccountHooks.
#include <functional>

#include "account_crypto/key_store.hpp"
#include "auth/account_hooks.hpp"
#include "ipc/dispatcher.hpp"

namespace pq::auth {

void register_account_commands(ipc::CommandTable& table);

// What sign-out and forgetting clear outside the session: the account-key
// store's in-memory keys (the store must outlive the hooks) and the sign-in
// webview.
auth::AccountHooks make_account_hooks(account_crypto::AccountKeys& keys, std::function<void()> clear_sign_in_webview);

}  // namespace pq::auth
