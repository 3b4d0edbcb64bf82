#include "ipc/guard.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "framework/origin.hpp"

namespace pq::ipc {

bool is_app_origin(const url::Url& url) { return fw::is_own_origin(url); }

namespace {

bool admitted(const fw::InvokeMessage& m) {
  if (auto origin = m.header("Origin"); origin && !fw::is_own_origin_header(*origin)) return false;
  if (m.caller.webview_label != "main") return false;
  if (!m.caller.url) return false;
  auto page = url::Url::parse(*m.caller.url);
  return page && is_app_origin(*page);
}

}  // namespace

bool guard_invoke(fw::Invoke& invoke, const fw::InvokeHandler& next) {
  if (!admitted(invoke.message)) {
    log::warn("ipc", "refused command {} from webview {}", invoke.message.command, invoke.message.caller.webview_label);
    invoke.resolver.reject(fmt::format("Command {} not allowed", invoke.message.command));
    return true;
  }
  return next(invoke);
}

}  // namespace pq::ipc
