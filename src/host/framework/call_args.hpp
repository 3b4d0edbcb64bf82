#pragma once
// The named arguments of an IPC call. Every command reader (the command table,
// the framework's plug-ins, the window plug-in) takes its arguments here, so
// the payload is parsed once per call and the failure texts are the same
// everywhere.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "framework/invoke.hpp"
#include "framework/payload.hpp"

namespace pq::fw {

class CallArgs {
 public:
  explicit CallArgs(const Invoke& invoke) : invoke_(invoke) {}
  const Invoke& invoke() const { return invoke_; }
  const std::string& command() const { return invoke_.message.command; }

  // The payload member under `key`, nullptr when absent (or when the payload
  // is not an object); an error text when the payload cannot be read.
  Result<const JsonValue*> member(std::string_view key);

  // The member under `key` read as T; nullopt when it is absent or null.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) {
    auto found = member(key);
    if (!found) return make_err(std::move(found).error());
    if (!*found || (*found)->is_null()) return std::optional<T>{};
    T value{};
    if (auto e = read_value(**found, value)) return err(invalid(key, *e));
    return std::optional<T>(std::move(value));
  }

  // "invalid args `{key}` for command `{command}`: {why}"
  std::string invalid(std::string_view key, std::string_view why) const;
  // "command {command} missing required key {key}"
  std::string missing(std::string_view key) const;

 private:
  const Invoke& invoke_;
  std::optional<JsonValue> parsed_;
};

// Reads a required argument of a plug-in command into `out`; on failure the
// call is answered with the reader's text and false is returned.
template <class T>
bool required(Invoke& invoke, CallArgs& args, std::string_view key, T& out) {
  auto r = args.optional<T>(key);
  if (!r) {
    invoke.resolver.reject(r.error());
    return false;
  }
  if (!*r) {
    invoke.resolver.reject(args.missing(key));
    return false;
  }
  out = std::move(**r);
  return true;
}

}  // namespace pq::fw
