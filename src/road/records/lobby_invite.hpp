#pragma once
// The body of a lobby invitation (POST "/p2p/lobbies/{id}/invite"), sent by a
// running game through the SDK server and by the launcher's own command.
#include <string>

#include "json/codec.hpp"

namespace pq::records {

struct InviteBody {
  std::string to_user_id;
};
constexpr auto json_describe(json::Of<InviteBody>) {
  using R = InviteBody;
  return json::record<R>("InviteBody", json::required("to_user_id", &R::to_user_id));
}

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::InviteBody);
