#pragma once
// The events the session slot emits to the web interface.
#include <string>

#include "events/event.hpp"
#include "json/codec.hpp"

namespace pq::auth {

// The payload of "auth-session-lost".
struct SessionLost {
  std::string reason;
  bool operator==(const SessionLost&) const = default;
};

constexpr auto json_describe(json::Of<SessionLost>) {
  using R = SessionLost;
  return json::record<R>("SessionLost", json::required("reason", &R::reason));
}

inline constexpr events::Event<SessionLost> kAuthSessionLost{
    "auth-session-lost", " The session was dropped; the user has to sign in again."};

// The payload of "auth-storage-error".
struct StorageError {
  std::string message;
  bool operator==(const StorageError&) const = default;
};

constexpr auto json_describe(json::Of<StorageError>) {
  using R = StorageError;
  return json::record<R>("StorageError", json::required("message", &R::message).doc(" Shown to the user as it is."));
}

inline constexpr events::Event<StorageError> kAuthStorageError{"auth-storage-error",
                                                               " The session could not be saved on this device."};

inline constexpr events::EventList kSessionEvents{kAuthSessionLost, kAuthStorageError};

}  // namespace pq::auth

PQ_JSON_DECLARE_CODEC(pq::auth::SessionLost);
PQ_JSON_DECLARE_CODEC(pq::auth::StorageError);
