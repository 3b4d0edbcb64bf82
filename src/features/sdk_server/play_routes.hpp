#pragma once
// The routes of play sessions and achievements are answered by the feature
// that follows launched games; the server reaches them through this
// interface, which the application hands it in the server state. Without
// one, these routes answer 501.
#include "runtime/task.hpp"
#include "sdk_server/http.hpp"

namespace pq::sdk_server {

struct SdkServerState;
struct SdkRequest;

class PlayRoutes {
 public:
  virtual ~PlayRoutes() = default;
  virtual rt::Task<SdkResponse> session_start(const SdkServerState& state, SdkRequest& request) = 0;
  virtual rt::Task<SdkResponse> session_heartbeat(const SdkServerState& state, SdkRequest& request) = 0;
  virtual rt::Task<SdkResponse> session_end(const SdkServerState& state, SdkRequest& request) = 0;
  virtual rt::Task<SdkResponse> launch_context(const SdkServerState& state, SdkRequest& request) = 0;
  virtual rt::Task<SdkResponse> list_achievements(const SdkServerState& state, SdkRequest& request) = 0;
  virtual rt::Task<SdkResponse> unlock_achievement(const SdkServerState& state, SdkRequest& request) = 0;
};

}  // namespace pq::sdk_server
