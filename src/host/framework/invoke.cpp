#include "framework/invoke.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/text.hpp"
#include "json/writer.hpp"

namespace pq::fw {

struct Resolver::Slot {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  void answer(InvokeResponse response) {
    if (answered.exchange(true)) return;
    if (sink) sink(std::move(response));
  }
  ~Slot() {
    if (!answered.load()) answer({false, json_quote(fmt::format("command {} ended without an answer", command))});
  }
};

Resolver::Resolver(std::string command, Sink sink) : slot_(std::make_shared<Slot>()) {
  slot_->command = std::move(command);
  slot_->sink = std::move(sink);
}

void Resolver::resolve_json(std::string json) const { respond({true, std::move(json)}); }

void Resolver::reject(std::string_view text) const { respond({false, json_quote(text)}); }

void Resolver::respond(InvokeResponse response) const {
  if (slot_) slot_->answer(std::move(response));
}

bool Resolver::answered() const { return slot_ && slot_->answered.load(); }

std::optional<std::string_view> InvokeMessage::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignore_ascii_case(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_quoted(out, utf8_lossy(text));
  return out;
}

}  // namespace pq::fw
