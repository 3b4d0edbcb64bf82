/*
 * Defines the codecs and shapes for owned games and DLC, and builds the cached form of a list
 * entry. The two SetDlc bodies have codecs but no shapes.
 */
#include "records/owned_game.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::GameFriendEntry);
PQ_JSON_DEFINE_CODEC(pq::records::OwnedGameShort);
PQ_JSON_DEFINE_CODEC(pq::records::OwnedDLC);
PQ_JSON_DEFINE_CODEC(pq::records::OwnedGame);
PQ_JSON_DEFINE_CODEC(pq::records::OwnedDLCUpdate);
PQ_JSON_DEFINE_CODEC(pq::records::SetDlcEnabledBody);
PQ_JSON_DEFINE_CODEC(pq::records::SetDlcInstalledBody);
PQ_JSON_DEFINE_CODEC(pq::records::ListableDlcEntry);
PQ_JSON_DEFINE_CODEC(pq::records::ListableDlcGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::GameFriendEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::OwnedGameShort);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::OwnedDLC);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::OwnedGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::OwnedDLCUpdate);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::ListableDlcEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::ListableDlcGame);

namespace pq::records {

json::Value owned_game_short_cache_value(const OwnedGameShort& entry) {
  json::Value v = json::build_value(entry);
  // Overwrites the member whether or not the built value has it, and stores an empty array, not
  // null. Only the built value changes; the entry keeps its friends.
  v.as_object().insert_or_assign("friends", json::Value(json::Array{}));
  return v;
}

}  // namespace pq::records
