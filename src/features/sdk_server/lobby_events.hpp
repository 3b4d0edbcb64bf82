#pragma once
// The event the local SDK server sends when a route changed who is in a
// lobby; the web interface then reads its own lobby again.
#include "events/event.hpp"

namespace pq::sdk_server {

inline constexpr events::Event<events::NoPayload> kSdkLobbyChanged{"sdk-lobby-changed"};
inline constexpr events::EventList kLobbyEvents{kSdkLobbyChanged};

}  // namespace pq::sdk_server
