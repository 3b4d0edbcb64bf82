#pragma once
// Admission of the program's own commands: only the webview "main" showing
// the application's own pages may call them.
#include "framework/invoke.hpp"
#include "url/url.hpp"

namespace pq::ipc {

bool is_app_origin(const url::Url& url);

// Refuses (logs, rejects with "Command {} not allowed", reports handled) or
// hands the call to `next`.
bool guard_invoke(fw::Invoke& invoke, const fw::InvokeHandler& next);

}  // namespace pq::ipc
