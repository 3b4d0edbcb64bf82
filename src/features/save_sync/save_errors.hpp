#pragma once
// What a failed cloud-save request means to the engine, read from the
// request road's error value: its kind, its HTTP status and the members of
// the JSON error body (the backend's code, the head version, the device
// limit). Never from the error's text. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/error.hpp"
#include "save_blocks/save_folder.hpp"

namespace pq::save_sync {

// A failure found on this computer, with no answer of the backend's in it.
inline api::Error local(std::string_view text) { return api::Error::local(std::string(text)); }

// The two stops of a backup that are no failure of the backend's: the files
// changed while they were being uploaded, and the folder holds nothing to back
// up. Each is one whole value (a Local error, its words, no facts of an
// answer), and the backup knows it by comparing the value, as it knows the
// backend's failures by their code.
inline constexpr std::string_view kSaveChanged = "the save changed while it was being backed up";
inline api::Error save_changed_error() { return local(kSaveChanged); }
inline api::Error nothing_to_back_up_error() { return local(save_blocks::kNothingToBackUp); }
inline bool is_save_changed(const api::Error& error) { return error == save_changed_error(); }
inline bool is_nothing_to_back_up(const api::Error& error) { return error == nothing_to_back_up_error(); }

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

// The backend's code of an HTTP failure: the body's "code" when it is a
// string, else its "error" when that is a string.
std::optional<std::string> error_code_of(const api::Error& error);
// True when the error's backend code is `code`.
bool has_error_code(const api::Error& error, std::string_view code);
// A string member of the error body.
std::optional<std::string> error_body_text(const api::Error& error, std::string_view key);
// An unsigned integer member of the error body.
std::optional<std::uint64_t> error_body_number(const api::Error& error, std::string_view key);
// The strings of an array member of the error body (other items skipped).
std::vector<std::string> error_body_strings(const api::Error& error, std::string_view key);
// The (id, sha256) of the body's "head" version.
std::optional<std::pair<std::string, std::string>> error_head_version(const api::Error& error);
// The backend is unreachable now, or there is no usable session.
bool is_offline_error(const api::Error& error);
// Conflict, detached, excluded, quota and device limit by the backend's
// code; otherwise Refused for a 4xx other than 429 and Failed for the rest,
// with the body's "message" (or the error's text) as the message.
SaveApiErrorKind classify_save_api_error(const api::Error& error);
// "device_limit:{max_devices}", or "device_limit" when the body has no count.
std::string device_limit_reason(const api::Error& error);

}  // namespace pq::save_sync
