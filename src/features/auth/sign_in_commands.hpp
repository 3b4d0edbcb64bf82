#pragma once
// start_login: opens the sign-in webview on the sign-in service's authorise
// page with a fresh pending sign-in.
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace pq::auth {

class AuthState;
class SignInFlow;

// Replaces the pending sign-in in `flow`, (re)creates the sign-in view "auth"
// over "main" and sends it to the authorise page. Without a login hint the
// view's browsing data is cleared first, so no earlier sign-in is reused.
rt::Task<Status> start_login(fw::AppHandle app, std::shared_ptr<auth::AuthState> auth,
                             std::shared_ptr<auth::SignInFlow> flow, std::optional<std::string> login_hint);

void register_sign_in_view_commands(ipc::CommandTable& table);

}  // namespace pq::auth
