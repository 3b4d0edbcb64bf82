/*
 * Runs a loopback HTTP and WebSocket server whose answers come from a table of routes, from
 * accounts derived from a seed and from one JSON document kept on disk. The constructor loads the
 * document, registers the routes and only then connects the server to handle(), which finds the
 * first matching route, settles who is asking and runs its handler. Handlers change the document
 * in memory through section() and the dev_user_ helpers; nothing reaches the disk until save().
 * One recursive mutex guards routes, users and state, so handlers run one at a time and can still
 * call back into the service.
 */
#include "fakes/dev_service.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "fakes/dev_seed.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace {

constexpr std::string_view kStateFile = "state.json";

// Empty segments are dropped, so "/api//games/" and "/api/games" both give {"api", "games"}, and
// "/" gives an empty list. Route patterns and request paths both pass through here, which is what
// makes them comparable.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    out.emplace_back(path.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The scheme is matched case-sensitively, and a header holding just "Bearer " counts as none, so a
// returned token is never empty.
std::optional<std::string> bearer_token(const RecordedRequest& request) {
  auto value = request.header("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (!value || value->size() <= kPrefix.size() || value->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return value->substr(kPrefix.size());
}

}  // namespace

std::int64_t dev_now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string dev_now_text(int plus_seconds) { return format_rfc3339(UtcTime{dev_now_seconds() + plus_seconds, 0}); }

std::optional<json::Value> dev_body_object(const DevRequest& r) {
  auto v = json::parse(r.http.body);
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  return std::move(v).value();
}

// Needs a signed-in user, as r.user is dereferenced. The result refers into the kept state:
// changes through it show at once to later requests but last beyond the process only after save().
// A value of another type found there is replaced by an empty object.
json::Value& dev_user_part(DevRequest& r, std::string_view section) {
  json::Value& part = r.service.section(section)[r.user->user_id];
  if (!part.is_object()) part = json::Value(json::Object{});
  return part;
}

json::Array& dev_user_list(DevRequest& r, std::string_view section, const char* key) {
  json::Value& list = dev_user_part(r, section)[key];
  if (!list.is_array()) list = json::Value(json::Array{});
  return list.as_array();
}

std::string dev_lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

FakeReply dev_json(unsigned status, std::string body) { return FakeReply::json(status, std::move(body)); }

std::optional<std::string> dev_query_param(const RecordedRequest& http, std::string_view key) {
  const auto q = http.target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(http.target).substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // The key is compared as it stands in the query, before any decoding. With "a=1&b&a=2", "a"
    // gives "1", and "b", which has no "=", gives an empty string rather than none.
    if (pair.substr(0, eq) == key)
      return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1)).value_or("");
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

int dev_int_param(const RecordedRequest& http, std::string_view key, int fallback) {
  auto v = dev_query_param(http, key);
  if (!v || v->empty()) return fallback;
  // std::stoi throws both on text that does not start with a number and on one too large for int;
  // either way the caller gets the fallback.
  try {
    return std::stoi(*v);
  } catch (...) {
    return fallback;
  }
}

FakeReply dev_error(unsigned status, std::string_view code) {
  std::string body = "{\"error\":";
  // Quoting through the JSON writer keeps the body valid whatever the code holds: "not_found"
  // gives {"error":"not_found"}.
  json::append_quoted(body, code);
  return FakeReply::json(status, body + "}");
}

// The order of these calls is the order in which routes are tried, so where a "{}" pattern and a
// literal one fit the same path, the one registered first answers.
void register_dev_endpoints(DevService& service) {
  add_sign_in_endpoints(service);
  add_library_endpoints(service);
  add_store_endpoints(service);
  add_downloads_endpoints(service);
  add_social_endpoints(service);
  add_launchers_endpoints(service);
  add_news_mods_endpoints(service);
  add_forum_guides_endpoints(service);
  add_account_keys_endpoints(service);
  add_marketplace_endpoints(service);
  add_play_endpoints(service);
  add_cloud_save_endpoints(service);
  add_save_detection_endpoints(service);
  add_checkout_endpoints(service);
  add_in_game_endpoints(service);
  add_support_endpoints(service);
  add_insights_endpoints(service);
  // The launcher's release feed: nothing newer to offer.
  service.add(
      "GET", "/releases/latest.json", [](DevRequest&) { return FakeReply::text(204, ""); }, DevAccess::Open);
  // Each feature adds its line here as it lands.
}

// The server takes its port from options_, not from the parameter, which has been moved from by
// then; this relies on options_ being declared before server_.
DevService::DevService(DevServiceOptions options) : options_(std::move(options)), server_(options_.port) {
  std::error_code ec;
  std::filesystem::create_directories(options_.state_dir, ec);
  if (ec)
    throw std::runtime_error(
        fmt::format("cannot make the state folder {}: {}", options_.state_dir.string(), ec.message()));
  // Must come before the registration: load_state() begins by replacing the whole state, so
  // anything a feature had put in a section earlier would be lost.
  load_state();
  register_dev_endpoints(*this);
  if (options_.test_hooks) {
    add(
        "POST", "/dev/ws/frame",
        [](DevRequest& r) {
          // The body is sent without being parsed, so a test can also send frames that are not
          // valid JSON.
          r.service.realtime().broadcast(r.http.body);
          return dev_json(200, R"({"ok":true})");
        },
        DevAccess::Open);
    add(
        "POST", "/dev/lose-answer",
        [](DevRequest& r) {
          auto body = json::parse(r.http.body);
          const json::Value* path = body.ok() && body->is_object() ? body->find("path") : nullptr;
          const json::Value* how = body.ok() && body->is_object() ? body->find("how") : nullptr;
          // Anything but the three known ways is refused here, since handle() treats whatever is
          // neither "cut" nor "silence" as a 500.
          if (!path || !path->is_string() || !how || !how->is_string() ||
              (how->as_string() != "cut" && how->as_string() != "500" && how->as_string() != "silence"))
            return dev_error(400, "invalid_body");
          r.service.lose_answer(path->as_string(), how->as_string());
          return dev_json(200, R"({"ok":true})");
        },
        DevAccess::Open);
  }
  // {"down": true}: the network is gone until {"down": false}; the demo's
  // walker plays a lost connection with it too.
  add(
      "POST", "/dev/network",
      [](DevRequest& r) {
        auto body = json::parse(r.http.body);
        const json::Value* down = body.ok() && body->is_object() ? body->find("down") : nullptr;
        if (!down || !down->is_bool()) return dev_error(400, "invalid_body");
        r.service.set_network_down(down->as_bool());
        return dev_json(200, R"({"ok":true})");
      },
      DevAccess::Open);
  // Connected last, once state and routes are complete, so that no request is matched against a
  // half-filled table.
  server_.set_handler([this](const RecordedRequest& r) { return handle(r); });
  // The auth frame's token must be a live access token of a known user.
  ws_.set_auth_check([this](const std::string& frame) {
    auto parsed = json::parse(frame);
    if (!parsed.ok() || !parsed->is_object()) return false;
    const json::Value* type = parsed->find("type");
    const json::Value* token = parsed->find("token");
    if (!type || !type->is_string() || type->as_string() != "auth" || !token || !token->is_string()) return false;
    // This check does not go through handle(), so it takes the lock itself, and holds it to the
    // end because entry and exp point into the state.
    std::lock_guard lock(mu_);
    const json::Value* entry = section("access_tokens").find(token->as_string());
    const json::Value* exp = entry && entry->is_object() ? entry->find("exp") : nullptr;
    return exp && exp->is_number() && exp->as_number().as_f64() > dev_now_seconds();
  });
  server_.set_upgrade([this](int fd, std::string head) {
    // The spaces on both sides make this an exact match of the request target: "/api/ws?x=1" or
    // "/api/wsx" is turned away. A refused descriptor is closed here; an accepted one is handed on
    // to ws_.
    if (head.find(" /api/ws ") == std::string::npos) {
      ::close(fd);
      return;
    }
    ws_.adopt(fd, std::move(head));
  });
}

void DevService::push_event(std::string_view type, json::Value data) {
  json::Object o;
  o["type"] = std::string(type);
  o["data"] = std::move(data);
  ws_.broadcast(json::to_compact(json::Value(std::move(o))));
}

// The handler captures this, so it is taken off the server before any member is destroyed.
DevService::~DevService() { server_.set_handler({}); }

void DevService::load_state() {
  // Starting from an empty object means a missing state file is simply a first run.
  state_ = json::Value(json::Object{});
  auto text = read_file(options_.state_dir / kStateFile);
  if (text.ok()) {
    auto parsed = json::parse(*text);
    if (parsed.ok() && parsed->is_object()) {
      state_ = std::move(*parsed);
    } else {
      // Kept aside, never overwritten: the service starts afresh beside it.
      std::error_code ec;
      std::filesystem::rename(options_.state_dir / kStateFile, options_.state_dir / "state.json.unreadable", ec);
      std::fprintf(stderr, "pq-dev-service: %s is not readable; kept as state.json.unreadable\n",
                   (options_.state_dir / kStateFile).c_str());
    }
  }
  // Seeded users come first and the made ones follow in the order they were kept, because the
  // index is the position in users_. With two seeded users the first made one gets index 2, in
  // this run and the next, as long as the kept list is not reordered.
  users_ = seeded_users(options_.seed);
  if (const auto* made = section("users").find("made"); made && made->is_array()) {
    for (const auto& entry : made->as_array()) {
      if (!entry.is_string()) continue;
      users_.push_back(made_user(options_.seed, entry.as_string(), static_cast<int>(users_.size())));
    }
  }
}

void DevService::add(std::string method, std::string pattern, DevHandlerFn handler, DevAccess access) {
  add_route(std::move(method), std::move(pattern), DevHandler(handler), access);
}

void DevService::add_route(std::string method, std::string pattern, DevHandler handler, DevAccess access) {
  std::lock_guard lock(mu_);
  // The pattern is split once here, so a request costs only segment comparisons. "{}" is a
  // parameter only as a whole segment; "v{}" would be literal text.
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(handler), access});
}

json::Value& DevService::section(std::string_view name) {
  std::lock_guard lock(mu_);
  json::Value& s = state_[name];
  if (!s.is_object()) s = json::Value(json::Object{});
  return s;
}

void DevService::save() {
  std::lock_guard lock(mu_);
  if (auto st = write_file_atomic(options_.state_dir / kStateFile, json::to_pretty(state_)); !st.ok())
    std::fprintf(stderr, "pq-dev-service: cannot keep the state: %s\n", st.error().c_str());
}

// The lookup is exact, including case. Returning a reference is sound because adding to the end of
// a deque leaves references to its elements valid.
const DevUser& DevService::user_named(std::string_view name) {
  std::lock_guard lock(mu_);
  for (const auto& u : users_)
    if (u.name == name) return u;
  users_.push_back(made_user(options_.seed, std::string(name), static_cast<int>(users_.size())));
  // Only the name is kept; load_state() rebuilds the rest from the seed, the name and its place in
  // this list.
  json::Value& made = section("users")["made"];
  if (!made.is_array()) made = json::Value(json::Array{});
  made.as_array().emplace_back(std::string(name));
  save();
  return users_.back();
}

std::vector<DevUser> DevService::users() const {
  std::lock_guard lock(mu_);
  return {users_.begin(), users_.end()};
}

std::size_t DevService::verifier_mismatches() const {
  std::lock_guard lock(mu_);
  return verifier_mismatches_;
}

void DevService::note_verifier_mismatch() {
  std::lock_guard lock(mu_);
  ++verifier_mismatches_;
}

void DevService::after_handling(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(mu_);
  after_handling_ = std::move(hook);
}

void DevService::lose_answer(std::string path, std::string how) {
  std::lock_guard lock(mu_);
  // A second call for the same path replaces the first, so at most one lost answer is pending per
  // path.
  answers_to_lose_[std::move(path)] = std::move(how);
}

// Whether the route takes the path's segments, with its "{}" parameters
// decoded; an undecodable parameter is reported in `bad`.
bool DevService::takes(const Route& route, const std::vector<std::string>& segments, std::vector<std::string>& params,
                       bool& bad) {
  params.clear();
  if (route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (route.segments[i] == "{}") {
      auto decoded = percent_decode(segments[i]);
      // Reached only when all earlier segments fitted, so a badly encoded segment is reported just
      // for routes that agree with the path up to it. Literal segments are compared undecoded.
      if (!decoded) {
        bad = true;
        return false;
      }
      params.push_back(std::move(*decoded));
    } else if (route.segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

// Calls the handler directly, without token, network switch, after_handling hook or lost answers.
// It can run inside another handler because the mutex is recursive. An exception from the handler
// passes to the caller.
FakeReply DevService::answer_for(const DevUser& user, std::string_view target) {
  std::lock_guard lock(mu_);
  RecordedRequest request{"GET", std::string(target), {}, {}};
  const std::vector<std::string> segments = split_path(request.path());
  for (const Route& route : routes_) {
    std::vector<std::string> params;
    bool bad = false;
    if (route.method != "GET" || !takes(route, segments, params, bad)) continue;
    // The user is looked up again by name so that the request points at the service's own record
    // rather than the caller's copy.
    DevRequest r{request, std::move(params), &user_named(user.name), *this, options_.seed, "http://127.0.0.1"};
    return route.handler(r);
  }
  return dev_error(404, "not_found");
}

FakeReply DevService::handle(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  // The switch's own path stays reachable, or the network could never be brought back up.
  if (network_down_ && request.path() != "/dev/network") return FakeReply::reset();
  const std::vector<std::string> segments = split_path(request.path());
  for (const Route& route : routes_) {
    // A known path asked with another method is passed over like any other mismatch and ends as a
    // 404.
    if (route.method != request.method) continue;
    std::vector<std::string> params;
    bool bad = false;
    const bool match = takes(route, segments, params, bad);
    if (bad) return dev_error(400, "invalid_path");
    if (!match) continue;

    DevRequest r{request, std::move(params), nullptr,
                 *this,   options_.seed,     "http://" + request.header("host").value_or("127.0.0.1")};
    const auto acting = options_.test_hooks ? request.header("x-dev-as") : std::nullopt;
    if (route.access == DevAccess::SignedIn && acting) {
      // Searched here rather than through user_named(), which would make an account for an unknown
      // name instead of answering 401.
      for (const auto& u : users_)
        if (u.name == *acting) r.user = &u;
      if (!r.user) return dev_error(401, "unauthorized");
    } else if (route.access == DevAccess::SignedIn) {
      auto token = bearer_token(request);
      const json::Value* entry = token ? section("access_tokens").find(*token) : nullptr;
      const json::Value* sub = entry && entry->is_object() ? entry->find("sub") : nullptr;
      const json::Value* exp = entry && entry->is_object() ? entry->find("exp") : nullptr;
      // A token is already expired in the second its "exp" names: with exp 1000 it works at 999
      // and not at 1000, as in the WebSocket check.
      if (!sub || !sub->is_string() || !exp || !exp->is_number() || exp->as_number().as_f64() <= dev_now_seconds())
        return dev_error(401, "unauthorized");
      for (const auto& u : users_)
        if (u.sub == sub->as_string()) r.user = &u;
      if (!r.user) return dev_error(401, "unauthorized");
    }
    try {
      FakeReply reply = route.handler(r);
      if (after_handling_) after_handling_(request);
      // Looked up after the hook, so that a hook can lose the answer to the request it was called
      // for. The handler's changes stand; only the reply is replaced. If the handler throws, this
      // is not reached and the loss stays pending.
      if (auto lost = answers_to_lose_.find(request.path()); lost != answers_to_lose_.end()) {
        // Copied because erasing the entry destroys the string, and erased so that the client's
        // retry gets a real answer.
        const std::string how = lost->second;
        answers_to_lose_.erase(lost);
        if (how == "cut") return FakeReply::reset();
        if (how == "silence") return FakeReply::hang();
        return dev_error(500, "internal_error");
      }
      if (reply.status == 404 && options_.log_not_found) {
        // The answer's code ("code" or "error"), which tells a missing thing
        // the client expects from a fault.
        std::string code;
        // "code" wins over "error" when the body has both, since the second key is taken only
        // while code is still empty.
        if (auto body = json::parse(reply.body); body.ok() && body->is_object())
          for (const char* key : {"code", "error"})
            if (const json::Value* v = body->find(key); v && v->is_string() && code.empty()) code = v->as_string();
        // A title's cloud save read before its first backup is the empty
        // state every title starts in, which the launcher shows as such:
        // not worth a line of every normal run's log.
        const bool empty_state = request.method == "GET" && code == "save_not_found";
        if (!empty_state)
          std::fprintf(stderr, "pq-dev-service: 404 %s %s %s\n", request.method.c_str(),
                       std::string(request.path()).c_str(), code.empty() ? "(no code)" : code.c_str());
      }
      return reply;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pq-dev-service: %s %s failed: %s\n", request.method.c_str(), request.target.c_str(),
                   e.what());
      return dev_error(500, "internal_error");
    }
  }
  // Only requests that matched no route are recorded here; a 404 a handler chose to give is not.
  unrouted_.push_back(request.method + " " + std::string(request.path()));
  if (options_.log_not_found)
    std::fprintf(stderr, "pq-dev-service: 404 %s %s (no route)\n", request.method.c_str(),
                 std::string(request.path()).c_str());
  return dev_error(404, "not_found");
}

std::vector<std::string> DevService::unrouted() const {
  std::lock_guard lock(mu_);
  return unrouted_;
}

}  // namespace pq::testing
