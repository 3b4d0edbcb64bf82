#include "framework/call_args.hpp"

#include <fmt/format.h>

namespace pq::fw {

Result<const JsonValue*> CallArgs::member(std::string_view key) {
  if (!parsed_) {
    const auto* text = std::get_if<std::string>(&invoke_.message.body);
    if (!text)
      return err(
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command(), key));
    auto parsed = parse_json(*text);
    if (!parsed) return err(invalid(key, parsed.error()));
    parsed_ = std::move(*parsed);
  }
  const JsonObject* object = object_of(*parsed_);
  if (!object) return static_cast<const JsonValue*>(nullptr);
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

std::string CallArgs::invalid(std::string_view key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command(), why);
}

std::string CallArgs::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command(), key);
}

}  // namespace pq::fw
