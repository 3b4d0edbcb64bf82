// A small stand-in game for tests and the development service: it reads the
// launcher's environment, opens a play session on the local SDK server,
// sends heartbeats with frame-rate samples, unlocks one achievement and ends
// the session, then exits.
//
//   pq-fixture-game [--port N] [--heartbeats N] [--interval-ms N] [--seconds N]
//
// `--seconds` is the play time the game reports at its end; the heartbeats
// report even shares of it. Exit status 0 when every call was answered 200.
//
// With PQ_DEV_GAME_STAYS set (the demo sets it) the game plays as a player
// would: it opens a lobby its friends can be invited to, unlocks its
// first-launch achievement, stays until it is
// told to stop (SIGTERM or SIGINT) or `--seconds` (ten minutes unless given)
// have passed, reports the time really played, then closes its lobby and
// ends the session. Started without the launcher's SDK environment (as
// another launcher's game or an emulator) it plays two minutes, or
// `--seconds`, and exits.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Answer {
  unsigned status = 0;
  std::string body;
};

// Whether the last call found no launcher to answer it: a game that outlives
// its launcher (closed while the game plays on) says so once, not at every
// heartbeat after.
bool unreachable = false;

Answer call(unsigned short port, http::verb verb, const std::string& target, const std::string& token,
            const std::string& body) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Bearer " + token);
    if (verb == http::verb::post) req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    unreachable = false;
    return {res.result_int(), res.body()};
  } catch (const std::exception& e) {
    if (!unreachable)
      std::fprintf(stderr, "fixture game: %s %s failed: %s (said once until the launcher answers again)\n",
                   std::string(http::to_string(verb)).c_str(), target.c_str(), e.what());
    unreachable = true;
    return {};
  }
}

std::string string_member(const std::string& json, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\":\"";
  const auto at = json.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return json.substr(start, json.find('"', start) - start);
}

std::string report(const std::string& session, unsigned seconds, int beat) {
  std::string samples = "[";
  if (beat > 0) {
    samples += R"({"sample_id":"beat-)" + std::to_string(beat) +
               R"(","taken_at":1700000000,"fps_avg":60.0,"window_seconds":10,"frames":600,"resolution":"1280x720"})";
  }
  samples += "]";
  return R"({"session_id":")" + session + R"(","seconds":)" + std::to_string(seconds) + R"(,"samples":)" + samples +
         "}";
}

std::atomic<bool> stop_asked{false};

void ask_to_stop(int) { stop_asked = true; }

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 39284;
  // A launcher started on another port passes it down in its environment.
  if (const char* sdk_port = std::getenv("PQ_SDK_PORT"); sdk_port && std::atoi(sdk_port) > 0)
    port = static_cast<unsigned short>(std::atoi(sdk_port));
  int heartbeats = 2;
  int interval_ms = 0;   // 1 s, or 10 s for a game that stays
  unsigned seconds = 0;  // 3600 reported; a game that stays plays at most 600, or 120 outside a session
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--port") port = static_cast<unsigned short>(value);
    if (name == "--heartbeats") heartbeats = value;
    if (name == "--interval-ms") interval_ms = value;
    if (name == "--seconds") seconds = static_cast<unsigned>(value);
  }
  const char* stays = std::getenv("PQ_DEV_GAME_STAYS");
  const bool staying = stays && *stays;
  if (interval_ms <= 0) interval_ms = staying ? 10000 : 1000;
  const char* game = std::getenv("PYLORA_GAME_ID");
  const char* token = std::getenv("PYLORA_SDK_TOKEN");
  const bool in_session = game != nullptr && token != nullptr;
  if (seconds == 0) seconds = !staying ? 3600 : in_session ? 600 : 120;
  if (!in_session && staying) {
    // Another launcher's game or an emulator started in the demo: no
    // session to open, it only plays (two minutes unless told otherwise)
    // and the launcher counts the time it ran.
    std::signal(SIGTERM, ask_to_stop);
    std::signal(SIGINT, ask_to_stop);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop_asked && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  if (!in_session) {
    std::fprintf(stderr, "fixture game: PYLORA_GAME_ID and PYLORA_SDK_TOKEN must be set\n");
    return 2;
  }
  const std::string base = "/v1/games/" + std::string(game);
  int failures = 0;
  auto check = [&](const Answer& a, const char* what) {
    if (a.status == 200) return;
    // No answer at all was printed by the call itself.
    if (a.status != 0) std::fprintf(stderr, "fixture game: %s answered %u %s\n", what, a.status, a.body.c_str());
    ++failures;
  };

  const Answer started = call(port, http::verb::post, base + "/session/start", token, "");
  check(started, "session/start");
  const std::string session = string_member(started.body, "session_id");
  if (staying) {
    std::signal(SIGTERM, ask_to_stop);
    std::signal(SIGINT, ask_to_stop);
    const Answer lobby = call(port, http::verb::post, base + "/lobbies", token,
                              R"({"max_players":4,"payload":"","visibility":"friends_and_code"})");
    check(lobby, "lobbies");
    const std::string lobby_id = string_member(lobby.body, "lobby_id");
    const auto began = std::chrono::steady_clock::now();
    auto played = [&] {
      return static_cast<unsigned>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
    };
    // A player's first launch is an achievement of its own, unlocked once
    // the game is up; the long one ("Marathon") is out of a demo's reach.
    check(call(port, http::verb::post, base + "/achievements/first-launch/unlock", token, ""), "unlock");
    auto next_beat = began + std::chrono::milliseconds(interval_ms);
    for (int beat = 1; !stop_asked && played() < seconds;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() < next_beat) continue;
      next_beat += std::chrono::milliseconds(interval_ms);
      check(call(port, http::verb::post, base + "/session/heartbeat", token, report(session, played(), beat++)),
            "session/heartbeat");
    }
    if (!lobby_id.empty()) check(call(port, http::verb::delete_, base + "/lobbies/" + lobby_id, token, ""), "close");
    check(call(port, http::verb::post, base + "/session/end", token, report(session, played(), 0)), "session/end");
    return failures == 0 ? 0 : 1;
  }
  for (int beat = 1; beat <= heartbeats; ++beat) {
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    const unsigned so_far = seconds / static_cast<unsigned>(heartbeats + 1) * static_cast<unsigned>(beat);
    check(call(port, http::verb::post, base + "/session/heartbeat", token, report(session, so_far, beat)),
          "session/heartbeat");
  }
  check(call(port, http::verb::post, base + "/achievements/first-launch/unlock", token, ""), "unlock");
  check(call(port, http::verb::post, base + "/session/end", token, report(session, seconds, 0)), "session/end");
  return failures == 0 ? 0 : 1;
}
