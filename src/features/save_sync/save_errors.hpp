#pragma once
// Readers of the backend client's failure texts for the cloud-save API: the
// status, the error code and members of the JSON error body, whether the
// device is offline, and the kind of failure the engine acts on. Pure; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pq::save_sync {

struct SaveApiErrorKind {
  struct Conflict {
    bool operator==(const Conflict&) const = default;
  };
  struct Detached {
    bool operator==(const Detached&) const = default;
  };
  struct Excluded {
    bool operator==(const Excluded&) const = default;
  };
  struct QuotaExceeded {
    bool operator==(const QuotaExceeded&) const = default;
  };
  struct DeviceLimit {
    bool operator==(const DeviceLimit&) const = default;
  };
  struct Failed {  // worth retrying later
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  struct Refused {  // a retry would not change it
    std::string message;
    bool operator==(const Refused&) const = default;
  };
  std::variant<Conflict, Detached, Excluded, QuotaExceeded, DeviceLimit, Failed, Refused> value;
  bool operator==(const SaveApiErrorKind&) const = default;
};

// The status of an "API error {}: {}" text.
std::optional<std::uint16_t> api_error_status(std::string_view text);
// The body's "code", else (only when "code" is absent) its "error", when text.
std::optional<std::string> error_code_of(std::string_view text);
// The code is the body's, or appears anywhere in the text.
bool error_has_code(std::string_view text, std::string_view code);
std::optional<std::string> error_body_text(std::string_view text, std::string_view key);
std::optional<std::uint64_t> error_body_number(std::string_view text, std::string_view key);
std::vector<std::string> error_body_strings(std::string_view text, std::string_view key);
// The (id, sha256) of the body's "head" version.
std::optional<std::pair<std::string, std::string>> error_head_version(std::string_view text);
// The backend is unreachable now: the offline marker, or no usable session.
bool is_offline_error(std::string_view text);
SaveApiErrorKind classify_save_api_error(std::string_view text);
// "device_limit:{max_devices}", or "device_limit" when the body has no count.
std::string device_limit_reason(std::string_view text);

}  // namespace pq::save_sync
