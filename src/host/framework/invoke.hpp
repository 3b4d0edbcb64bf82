#pragma once
// One IPC call from a webview: what was called, by whom, with what, and the
// channel that answers it.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/encoding.hpp"
#include "core/result.hpp"

namespace pq::fw {

class App;

// The answer of a call: a JSON value that resolves the page's promise, or a
// JSON value (usually a string) that rejects it.
struct InvokeResponse {
  bool ok = true;
  std::string json;
};

// Answers a call exactly once. Copies share one answer slot; the first answer
// wins and later ones are dropped. When the last copy goes away unanswered
// (a body that failed or forgot to answer), the call is rejected with
// "command {} ended without an answer" so the page never waits forever.
class Resolver {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  Resolver() = default;
  Resolver(std::string command, Sink sink);

  // Resolves with a JSON text.
  void resolve_json(std::string json) const;
  // Rejects with the text, sent as a JSON string.
  void reject(std::string_view text) const;
  void respond(InvokeResponse response) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// The calling webview as it was when the call arrived.
struct Caller {
  std::string webview_label;
  std::string window_label;
  // nullopt when the webview's current URL could not be read.
  std::optional<std::string> url;
};

// A call's body: JSON text (a JSON object of named arguments) or raw bytes.
using InvokeBody = std::variant<std::string, Bytes>;

struct InvokeMessage {
  std::string command;
  InvokeBody body = std::string("{}");
  std::vector<std::pair<std::string, std::string>> headers;
  Caller caller;
  std::shared_ptr<App> app;

  // The first value of a header, its name compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Invoke {
  InvokeMessage message;
  Resolver resolver;
};

// Takes a call. Returns false, leaving the invoke untouched, when it does not
// know the command; the framework then answers "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

// `text` as a JSON string literal.
std::string json_quote(std::string_view text);

}  // namespace pq::fw
