#pragma once
// What signing out and forgetting an account reach outside the session: the
// account-key store's in-memory keys and the sign-in webview. The program
// builds these once at start-up and manages them beside the session; an empty
// function is skipped.
#include <functional>
#include <string_view>

namespace pq::auth {

struct AccountHooks {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::auth::AccountHooks";

  // Drops the account's unlocked (ephemeral) signing key from memory.
  std::function<void(std::string_view account_id)> forget_unlocked_account_key;
  // Drops the account's recovery key that is waiting to be enrolled.
  std::function<void(std::string_view account_id)> forget_recovery_key;
  // Clears the sign-in webview's browsing data and closes it.
  std::function<void()> clear_sign_in_webview;
};

}  // namespace pq::auth
