/*
 * Chooses the handler for a request and runs it, in two steps that the caller takes in order.
 * admit_sdk_request works on the head alone: guard, path, method, then path parameters, ending in
 * either a finished answer or a matched route with its body limit. After the caller has dealt with
 * the body, answer_admitted reads the inputs the route declares and awaits its handler. SdkRequest
 * carries the data between the steps: admission fills the caller and path parameters, and the
 * input step adds the parsed report or query.
 */
#include "sdk_server/routes.hpp"

#include <algorithm>
#include <array>

#include "api/session_access.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "sdk_server/guard.hpp"
#include "sdk_server/lobbies.hpp"
#include "sdk_server/social.hpp"

namespace pq::sdk_server {

namespace {

using enum http::verb;

using PlayRoute = rt::Task<SdkResponse> (PlayRoutes::*)(const SdkServerState&, SdkRequest&);

// A play-session or achievement route, answered by the state's play routes.
template <PlayRoute Route>
rt::Task<SdkResponse> play_route(const SdkServerState& state, SdkRequest& request) {
  // The member pointer is a template argument, so each PlayRoutes method gets a plain function
  // whose address fits SdkHandler, while the call below still dispatches virtually.
  if (!state.play) co_return co_await handler_not_built(state, request);
  co_return co_await ((*state.play).*Route)(state, request);
}

// Row order does not decide which pattern wins, only the order of methods in an Allow header. Rows
// for one path must repeat the same pattern text, since admission gathers a path's methods by
// comparing patterns. The size must equal the number of rows: a larger one would leave entries
// with a null handler.
constexpr std::array<SdkRoute, 17> kRoutes{{
    {get, "/v1/health", RouteInput::None, &health},
    {post, "/v1/games/{game_id}/session/start", RouteInput::None, &play_route<&PlayRoutes::session_start>},
    {post, "/v1/games/{game_id}/session/heartbeat", RouteInput::SessionReport,
     &play_route<&PlayRoutes::session_heartbeat>},
    {post, "/v1/games/{game_id}/session/end", RouteInput::SessionReport, &play_route<&PlayRoutes::session_end>},
    {get, "/v1/games/{game_id}/achievements", RouteInput::None, &play_route<&PlayRoutes::list_achievements>},
    {post, "/v1/games/{game_id}/achievements/{key}/unlock", RouteInput::None,
     &play_route<&PlayRoutes::unlock_achievement>},
    {get, "/v1/friends", RouteInput::None, &sdk_list_friends},
    {get, "/v1/friends/events", RouteInput::EventsQuery, &sdk_friend_events},
    {post, "/v1/games/{game_id}/lobbies", RouteInput::RawBody, &sdk_create_lobby},
    {post, "/v1/games/{game_id}/lobbies/join", RouteInput::RawBody, &sdk_join_lobby_by_code},
    {get, "/v1/games/{game_id}/lobbies/events", RouteInput::EventsQuery, &sdk_lobby_events},
    {post, "/v1/games/{game_id}/lobbies/{lobby_id}/join", RouteInput::RawBody, &sdk_join_lobby},
    {post, "/v1/games/{game_id}/lobbies/{lobby_id}/invite", RouteInput::RawBody, &sdk_invite_to_lobby},
    {post, "/v1/games/{game_id}/lobbies/{lobby_id}/leave", RouteInput::None, &sdk_leave_lobby},
    {get, "/v1/games/{game_id}/lobbies/{lobby_id}", RouteInput::None, &sdk_get_lobby},
    {delete_, "/v1/games/{game_id}/lobbies/{lobby_id}", RouteInput::None, &sdk_close_lobby},
    {get, "/v1/games/{game_id}/launch-context", RouteInput::None, &play_route<&PlayRoutes::launch_context>},
}};

// A path's segments, held without touching the heap. A path of more
// segments than the longest route is only marked so: it fits none.
class Segments {
 public:
  // The longest patterns now have 6 segments, so there is room for two more.
  static constexpr std::size_t kMost = 8;
  std::size_t size() const { return size_; }
  std::string_view operator[](std::size_t i) const { return at_[i]; }
  bool too_long() const { return too_long_; }
  void push_back(std::string_view segment) {
    // Further segments are dropped and size() stays at kMost, so only the flag tells a cut path
    // from one of exactly 8 segments.
    if (size_ == kMost) {
      too_long_ = true;
      return;
    }
    at_[size_++] = segment;
  }
  friend bool operator==(const Segments& a, const Segments& b) {
    return a.size_ == b.size_ && a.too_long_ == b.too_long_ && std::equal(a.begin(), a.end(), b.begin());
  }
  const std::string_view* begin() const { return at_.data(); }
  const std::string_view* end() const { return at_.data() + size_; }

 private:
  // Views into the string that was split, which must outlive this object.
  std::array<std::string_view, kMost> at_{};
  std::size_t size_ = 0;
  bool too_long_ = false;
};

// A pattern that starts with '/' has as many segments as slashes. A longer one would be cut to
// kMost when split and then fit the wrong paths, so it stops the build.
static_assert(std::ranges::all_of(kRoutes, [](const SdkRoute& route) {
  return static_cast<std::size_t>(std::ranges::count(route.pattern, '/')) <= Segments::kMost;
}));

// Empty segments are kept: "/v1/friends/" splits into "v1", "friends" and "", and so does not fit
// "/v1/friends". A path without a leading '/' yields no segments and fits no route.
Segments split_segments(std::string_view path) {
  Segments out;
  if (!path.starts_with('/')) return out;
  path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Meant for pattern segments only; a '{' in a request's path is ordinary text.
bool is_parameter(std::string_view segment) { return segment.starts_with('{'); }

// Whether the path fits the pattern; a parameter takes one non-empty segment.
bool fits(const Segments& path, const Segments& pattern) {
  if (path.too_long() || path.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Static segments are compared as they stand in the split path; decoding comes later and
    // touches parameters only.
    if (is_parameter(pattern[i]) ? path[i].empty() : path[i] != pattern[i]) return false;
  }
  return true;
}

// True when pattern A is the better fit: at the first place where one has a
// static segment and the other a parameter, the static one wins.
bool more_specific(const Segments& a, const Segments& b) {
  // For "/v1/games/g1/lobbies/join" both ".../lobbies/join" and ".../lobbies/{lobby_id}" fit; they
  // first differ in kind at index 4, where the static "join" wins.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool pa = is_parameter(a[i]), pb = is_parameter(b[i]);
    if (pa != pb) return !pa;
  }
  return false;
}

// The routes' patterns, split once.
const std::array<Segments, kRoutes.size()>& route_patterns() {
  // Built on first use, which C++ makes safe across threads. Entry i belongs to kRoutes[i], and
  // its views point into string literals, so they stay valid.
  static const auto patterns = [] {
    std::array<Segments, kRoutes.size()> out;
    for (std::size_t i = 0; i < kRoutes.size(); ++i) out[i] = split_segments(kRoutes[i].pattern);
    return out;
  }();
  return patterns;
}

// Runs after the split, so "%2F" becomes a '/' inside the value and not a new segment. UTF-8 is
// checked on the decoded bytes, because an escape such as "%FF" can produce invalid text.
std::optional<std::string> decode_parameter(std::string_view raw) {
  auto decoded = percent_decode(raw);
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

// Reads the route's declared inputs, then runs its handler.
rt::Task<SdkResponse> read_inputs_then_run(const SdkServerState& state, SdkRequest& request, const SdkRoute& route) {
  switch (route.input) {
    case RouteInput::None:
      break;
    case RouteInput::RawBody:
      // Checked here because the lobby handlers parse the body without looking at this flag.
      if (request.body_too_large) co_return rejection_answer(body_too_large());
      break;
    case RouteInput::SessionReport: {
      // Must come before parsing: a body over the limit was not read, so parsing would report the
      // wrong error.
      if (request.body_too_large) co_return rejection_answer(body_too_large());
      auto body = read_session_report(request.http.body());
      if (!body.ok()) co_return rejection_answer(body.error());
      request.session_report = std::move(body).value();
      break;
    }
    case RouteInput::EventsQuery: {
      auto query = read_events_query(request_query(request.http.target()));
      if (!query.ok()) co_return rejection_answer(query.error());
      request.events_query = std::move(query).value();
      break;
    }
  }
  co_return co_await route.handler(state, request);
}

// The same; a route without inputs is its handler's own task, without a
// frame around it (the caller awaits it at once, while its arguments live).
rt::Task<SdkResponse> run_route(const SdkServerState& state, SdkRequest& request, const SdkRoute& route) {
  if (route.input == RouteInput::None) return route.handler(state, request);
  return read_inputs_then_run(state, request, route);
}

// A HEAD request's answer: its GET's, with the body's length and without the
// body.
rt::Task<SdkResponse> answer_head(const SdkServerState& state, SdkRequest& request, const SdkRoute& route) {
  SdkResponse res = co_await run_route(state, request, route);
  // The length is taken before the body is cleared and then set explicitly; otherwise it would be
  // lost. The GET handler has run in full by now, with its side effects.
  const std::size_t length = res.body().size();
  res.body().clear();
  res.content_length(length);
  co_return res;
}

// Must name each input kind that uses the request's body: admission gives the others a limit of 0,
// so their body is not read.
bool reads_body(RouteInput input) { return input == RouteInput::RawBody || input == RouteInput::SessionReport; }

}  // namespace

std::span<const SdkRoute> sdk_routes() { return kRoutes; }

rt::Task<SdkResponse> health(const SdkServerState& state, SdkRequest& request) {
  HealthAnswer answer;
  answer.ok = true;
  answer.authenticated = state.session && state.session->account_id().has_value();
  // The user id is given only to a caller tied to a game; others learn just whether someone is
  // signed in.
  if (request.caller.game_id && state.session) answer.user_id = state.session->backend_user_id();
  co_return json_answer(answer);
}

rt::Task<SdkResponse> handler_not_built(const SdkServerState&, SdkRequest&) {
  co_return empty_answer(http::status::not_implemented);
}

SdkAdmission admit_sdk_request(const SdkServerState& state, const HttpRequest& message, SdkRequest& request,
                               std::uint16_t port) {
  SdkAdmission admission;
  // A running game's token acts for the user it was launched for only.
  const std::optional<std::string> signed_in_user =
      state.session && state.session->account_id() ? state.session->backend_user_id() : std::nullopt;
  // signed_in_user is empty without a session or an account. The token store is dereferenced
  // unchecked, so the state must hold one.
  auto guarded = guard_sdk_request(message, port, *state.tokens, signed_in_user);
  if (auto* refusal = std::get_if<SdkError>(&guarded)) {
    admission.answer = sdk_error_answer(*refusal);
    return admission;
  }
  request.caller = std::get<SdkCaller>(std::move(guarded));

  // Kept in a named local because the views in `path` point into it until the parameters are
  // decoded.
  const std::string raw_path = request_path(message.target());
  const auto path = split_segments(raw_path);
  const auto& patterns = route_patterns();
  const Segments* best = nullptr;
  for (const auto& pattern : patterns) {
    if (!fits(path, pattern)) continue;
    // Rows with the same pattern do not displace each other; the first stays, and the loop below
    // finds the rest by equality.
    if (best == nullptr || more_specific(pattern, *best)) best = &pattern;
  }
  if (best == nullptr) {
    admission.answer = empty_answer(http::status::not_found);
    return admission;
  }

  const http::verb method = message.method();
  std::size_t chosen = kRoutes.size();
  std::string allow;
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    // Only rows of the winning pattern count, even if a less specific one has the method: GET on
    // ".../lobbies/join" is a 405 allowing POST, not a lookup of a lobby called "join".
    if (patterns[i] != *best) continue;
    const SdkRoute& route = kRoutes[i];
    // HEAD has no rows of its own and selects the GET row.
    if (route.method == method || (method == head && route.method == get)) chosen = i;
    if (!allow.empty()) allow += ',';
    const auto name = http::to_string(route.method);
    allow.append(name.data(), name.size());
    // HEAD is listed beside each GET, so a POST to ".../lobbies/{lobby_id}" is told
    // "GET,HEAD,DELETE".
    if (route.method == get) allow += ",HEAD";
  }
  if (chosen == kRoutes.size()) {
    SdkResponse res = empty_answer(http::status::method_not_allowed);
    res.set(http::field::allow, allow);
    admission.answer = std::move(res);
    return admission;
  }

  const SdkRoute& route = kRoutes[chosen];
  const auto& pattern = patterns[chosen];
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (!is_parameter(pattern[i])) continue;
    // Index i lines up in both lists because fits() required equal sizes.
    auto value = decode_parameter(path[i]);
    if (!value) {
      admission.answer = text_answer(http::status::bad_request, kPlainTextContentType,
                                     "Invalid URL: Cannot parse `" + std::string(path[i]) + "` to a `String`");
      return admission;
    }
    // A parameter with a new name needs its own line here, or its value is decoded and then
    // dropped.
    if (pattern[i] == "{game_id}") request.game_id = std::move(*value);
    if (pattern[i] == "{key}") request.key = std::move(*value);
    if (pattern[i] == "{lobby_id}") request.lobby_id = std::move(*value);
  }
  // Points into the constant table, so it stays valid after the admission is gone.
  admission.route = &route;
  admission.body_limit = reads_body(route.input) ? kBodyLimit : 0;
  return admission;
}

// Not a coroutine: a request other than HEAD is answered by its route's task
// alone, without a frame of this call's own.
rt::Task<SdkResponse> answer_admitted(const SdkServerState& state, SdkRequest& request, const SdkRoute& route) {
  // Admission matched a HEAD request to a GET row, so `route` is the GET route whose answer is cut
  // down.
  if (request.http.method() == head) return answer_head(state, request, route);
  return run_route(state, request, route);
}

}  // namespace pq::sdk_server
