// Mods, game updates and news of the development service. Every catalogue
// game has five mods, three updates and three news posts, all derived from
// the seed; what users change is kept: install state, load order, reviews
// and helpful votes in the section "mods", reactions and comments in "news".
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "mods/records.hpp"
#include "news/records.hpp"
#include "store/records.hpp"
#include "updates/records.hpp"

namespace pq::testing {

namespace {

// Titles and categories are indexed modulo this count, so both arrays must have at least this many
// entries.
constexpr int kModsPerGame = 5;
constexpr int kUpdatesPerGame = 3;
// Also the upper bound for post numbers accepted by the detail route; the title and type arrays
// are indexed modulo it.
constexpr int kNewsPerGame = 3;
// Changelog files sit on a public https host, as the backend gives them.
constexpr std::string_view kChangelogHost = "https://media.pylora-quenfel.com/changelogs";
constexpr std::string_view kPlayer = "https://videos.pylora-quenfel.com/watch?v=pq-demo-trailer";

std::string game_id(DevRequest& r, int n) {
  return seed_uuid(r.seed, "game", static_cast<std::uint64_t>(n)).to_string();
}

// "<kind>-<game>-<k>" back to its numbers.
std::optional<std::pair<int, int>> item_numbers(std::string_view id, std::string_view kind) {
  // For kind "mod", "mod-12-3" leaves "12-3" and gives 12 and 3. The game number is checked
  // against the catalogue, but the second number only against zero, so callers must wrap or bound
  // it themselves. Text that is not a number makes std::stoi throw, which ends as nullopt.
  const std::string prefix = std::string(kind) + "-";
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  try {
    int n = std::stoi(std::string(rest.substr(0, dash)));
    int k = std::stoi(std::string(rest.substr(dash + 1)));
    if (n < 0 || n >= kSeedGames || k < 0) return std::nullopt;
    return std::pair{n, k};
  } catch (...) {
    return std::nullopt;
  }
}

bool owns(DevRequest& r, int n) {
  auto owned = dev_owned_numbers(r);
  return std::find(owned.begin(), owned.end(), n) != owned.end();
}

// Creates an empty object when the key is missing and replaces a value of another type. Even a
// read through this helper can therefore add an empty object to the section. The result refers
// into the parent, so writes through it change the stored data.
json::Value& object_at(json::Value& parent, const std::string& key) {
  json::Value& v = parent[key];
  if (!v.is_object()) v = json::Value(json::Object{});
  return v;
}

// Reads the number straight from the request target; std::stoi stops at the first other character,
// so "limit=5&x=1" gives 5. Missing or unreadable values give the fallback. Zero and negative
// numbers pass through, so each caller applies its own bounds.
int limit_param(const RecordedRequest& http, int fallback) {
  const auto at = http.target.find("limit=");
  if (at == std::string::npos) return fallback;
  try {
    return std::stoi(http.target.substr(at + 6));
  } catch (...) {
    return fallback;
  }
}

// ---- mods ----

const char* const kCategories[] = {"Gameplay", "Skins", "Maps", "UI", "Balancing"};
const char* const kModTitles[] = {"Extended Campaign", "Midnight Skins", "Frontier Maps", "Clean HUD",
                                  "Rebalanced Economy"};

std::string mod_id(int n, int k) { return fmt::format("mod-{}-{}", n, k); }

// In the section "mods" each user id holds an object, next to the shared key "reviews". Within a
// user's object the mod ids hold install states, next to the key "helpful" for votes.
json::Value& user_mods(DevRequest& r) { return object_at(r.service.section("mods"), r.user->user_id); }

// A user's state of one mod: kept when changed, else the seeded one (the
// first two installed and active, the second with an update waiting).
mods::ModInstallState install_state(DevRequest& r, int n, int k) {
  mods::ModInstallState s;
  s.id = mod_id(n, k);
  json::Value& kept = user_mods(r);
  // A stored state replaces the seeded one as a whole, with no merging of fields. One that cannot
  // be read falls back to the seeded state.
  if (const json::Value* v = kept.find(s.id); v && v->is_object()) {
    if (auto read = json::from_value<mods::ModInstallState>(*v); read.ok()) return *read;
  }
  // Mod 0 starts installed at place 1 and mod 1 at place 2 with an update waiting; the others
  // start uninstalled and without a place.
  s.installed = k < 2;
  s.active = k < 2;
  if (s.installed) s.order = k + 1;
  s.updateAvailable = k == 1;
  return s;
}

// Writes the complete state under the mod's id and saves at once, so a handler that changes
// several mods saves once for each of them.
void keep_state(DevRequest& r, const mods::ModInstallState& s) {
  user_mods(r)[s.id] = json::build_value(s);
  r.service.save();
}

// Puts the posted reviews before the two seeded ones, then lays the calling user's helpful votes
// over the result. Votes are never written into a review: the count is the review's own number
// plus one if this user voted.
std::vector<mods::ModReview> mod_reviews(DevRequest& r, int n, int k) {
  std::vector<mods::ModReview> out;
  json::Value& kept = object_at(r.service.section("mods"), "reviews");
  if (const json::Value* list = kept.find(mod_id(n, k)); list && list->is_array())
    for (const auto& v : list->as_array())
      if (auto read = json::from_value<mods::ModReview>(v); read.ok()) out.push_back(*read);
  const char* const texts[] = {"Works great with the latest patch.", "Nice, but clashes with other UI mods."};
  for (int i = 0; i < 2; ++i) {
    mods::ModReview review;
    // The game and mod numbers are part of the id because the helpful route has only this id to
    // find the mod again.
    review.id = fmt::format("review-{}-{}-{}", n, k, i);
    review.user = i ? "Corvid" : "Marlow";
    // The first seeded review always recommends, the second only for even mod numbers, so mod 1
    // starts at 50 percent positive and mod 2 at 100.
    review.recommend = i == 0 || k % 2 == 0;
    review.date = fmt::format("{} days ago", 2 + i * 5 + k);
    review.text = texts[i];
    review.helpful = 3 + k + i;
    out.push_back(std::move(review));
  }
  // The user's helpful votes.
  json::Value& votes = object_at(user_mods(r), "helpful");
  for (auto& review : out) {
    // A vote stored as false counts as no vote, which is how a user takes one back.
    if (const json::Value* v = votes.find(review.id); v && v->is_bool() && v->as_bool()) {
      review.voted = true;
      ++review.helpful;
    }
  }
  return out;
}

// Joins the seeded text and numbers with the caller's install state and the review list, so the
// result differs from user to user. Every route that shows a whole mod or its rating goes through
// here.
mods::Mod seed_mod(DevRequest& r, int n, int k) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  const mods::ModInstallState s = install_state(r, n, k);
  mods::Mod m;
  m.id = s.id;
  // The number can come from a request id with no upper limit, so the index is wrapped to stay
  // inside the arrays.
  m.title = kModTitles[k % kModsPerGame];
  m.author = k % 2 ? "Corvid" : "Marlow";
  m.category = kCategories[k % kModsPerGame];
  m.verified = k != 4;
  m.cover = g.main_image;
  m.shots = {g.main_image, g.main_image};
  m.downloads = 1200 * (k + 1) + n * 37;
  m.size = 0.25f * static_cast<float>(k + 1);
  m.version = fmt::format("1.{}.0", k + 2);
  m.updated = fmt::format("{} days ago", 3 + k * 4);
  m.installed = s.installed;
  m.active = s.active;
  m.order = s.order;
  m.updateAvailable = s.updateAvailable;
  // Mod 3 needs mod 0, while mods 0 and 2 name each other, so the conflict shows from either side.
  if (k == 3) m.requires_ = mod_id(n, 0);
  if (k == 2) m.conflicts = {mod_id(n, 0)};
  if (k == 0) m.conflicts = {mod_id(n, 2)};
  m.short_ = fmt::format("{} for {}.", m.title, g.title);
  m.long_ =
      fmt::format("## What it does\n\n{} reworks part of {}.\n\n- Drop it in\n- Enable it\n- Play", m.title, g.title);
  m.changelog = fmt::format("## {}\n\n- Compatible with the latest update\n- Fixed a crash on load", m.version);
  m.reviewsList = mod_reviews(r, n, k);
  int recommending = 0;
  // The rating is worked out from the list just built, so posted reviews count. Two recommending
  // reviews out of three give 200 / 3 = 66, and an empty list gives 0 without dividing.
  for (const auto& rv : m.reviewsList) recommending += rv.recommend ? 1 : 0;
  m.reviews = static_cast<std::int32_t>(m.reviewsList.size());
  m.positive = m.reviews ? recommending * 100 / m.reviews : 0;
  return m;
}

std::optional<std::pair<int, int>> mod_of(DevRequest& r, std::size_t param = 0) {
  return item_numbers(r.params.at(param), "mod");
}

// The installed mods of a game in load order.
std::vector<mods::ModInstallState> installed_mods(DevRequest& r, int n) {
  std::vector<mods::ModInstallState> out;
  for (int k = 0; k < kModsPerGame; ++k)
    if (auto s = install_state(r, n, k); s.installed) out.push_back(s);
  // A state without a place sorts as 0 and so comes first.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.order.value_or(0) < b.order.value_or(0); });
  return out;
}

void add_mod_endpoints(DevService& s) {
  s.add("GET", "/api/library/me/{}/mods", [](DevRequest& r) {
    auto n = seed_game_number(r.seed, r.params.at(0));
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    std::vector<mods::Mod> list;
    for (int k = 0; k < kModsPerGame; ++k) list.push_back(seed_mod(r, *n, k));
    return dev_answer(list);
  });
  s.add(
      "GET", "/api/mods/trending",
      [](DevRequest& r) {
        const int limit = std::clamp(limit_param(r.http, 3), 1, 20);
        mods::TrendingModsResponse out;
        for (int i = 0; i < limit; ++i) {
          // Steps through the catalogue by seven and wraps at its end, while the mod number cycles
          // through the five mods. Before any wrap, entry 3 is mod 3 of game 21.
          const int n = (i * 7) % kSeedGames;
          const records::Game g = seed_game(r.seed, n, r.origin);
          out.mods.push_back({mod_id(n, i % kModsPerGame), kModTitles[i % kModsPerGame], "Marlow", g.main_image,
                              9000 - i * 1100, game_id(r, n), g.title});
        }
        return dev_answer(out);
      },
      DevAccess::Open);
  s.add("GET", "/api/library/me/mods/{}/detail", [](DevRequest& r) {
    auto m = mod_of(r);
    if (!m) return dev_error(404, "MOD_NOT_FOUND");
    mods::Mod full = seed_mod(r, m->first, m->second);
    return dev_answer(mods::ModDetail{full.id, full.long_, full.changelog, full.reviewsList});
  });
  s.add("POST", "/api/library/me/mods/{}/install", [](DevRequest& r) {
    auto m = mod_of(r);
    if (!m) return dev_error(404, "MOD_NOT_FOUND");
    mods::ModInstallState st = install_state(r, m->first, m->second);
    // Installing an installed mod changes nothing and returns its present state, so its place in
    // the load order is kept.
    if (!st.installed) {
      st.installed = st.active = true;
      // Counted before the new state is stored, so the mod goes last: with two mods installed it
      // gets place 3.
      st.order = static_cast<std::int32_t>(installed_mods(r, m->first).size()) + 1;
      st.updateAvailable = false;
      keep_state(r, st);
    }
    return dev_answer(st);
  });
  s.add("DELETE", "/api/library/me/mods/{}/install", [](DevRequest& r) {
    auto m = mod_of(r);
    if (!m) return dev_error(404, "MOD_NOT_FOUND");
    mods::ModInstallState st = install_state(r, m->first, m->second);
    // The uninstalled state is stored and not erased. Without an entry, install_state would fall
    // back to the seed and bring mods 0 and 1 back as installed.
    st.installed = st.active = st.updateAvailable = false;
    st.order.reset();
    keep_state(r, st);
    // The mods below close the gap.
    std::int32_t place = 1;
    // This has to follow the save above, so that the removed mod is no longer in the list.
    // Removing place 1 of three moves places 2 and 3 to 1 and 2.
    for (auto other : installed_mods(r, m->first)) {
      other.order = place++;
      keep_state(r, other);
    }
    return dev_answer(st);
  });
  s.add("PATCH", "/api/library/me/mods/{}/active", [](DevRequest& r) {
    auto m = mod_of(r);
    auto body = dev_body_object(r);
    const json::Value* active = body ? body->find("active") : nullptr;
    // A malformed mod id is reported as a validation error here, together with a bad body, and not
    // as 404 as in the install routes.
    if (!m || !active || !active->is_bool()) return dev_error(400, "FST_ERR_VALIDATION");
    mods::ModInstallState st = install_state(r, m->first, m->second);
    if (!st.installed) return dev_error(409, "MOD_NOT_INSTALLED");
    st.active = active->as_bool();
    keep_state(r, st);
    return dev_answer(st);
  });
  s.add("POST", "/api/library/me/mods/{}/update", [](DevRequest& r) {
    auto m = mod_of(r);
    if (!m) return dev_error(404, "MOD_NOT_FOUND");
    mods::ModInstallState st = install_state(r, m->first, m->second);
    st.updateAvailable = false;
    keep_state(r, st);
    return dev_answer(st);
  });
  s.add("PATCH", "/api/library/me/{}/mods/order", [](DevRequest& r) {
    auto n = seed_game_number(r.seed, r.params.at(0));
    auto body = dev_body_object(r);
    const json::Value* order = body ? body->find("order") : nullptr;
    if (!n || !order || !order->is_array()) return dev_error(400, "FST_ERR_VALIDATION");
    std::int32_t place = 1;
    // Entries that are not text, belong to another game or are not installed are skipped without
    // using up a place. For game 4, "mod-4-1", "mod-9-0", "mod-4-0" puts mod 1 at place 1 and mod
    // 0 at place 2, if both are installed.
    for (const auto& id : order->as_array()) {
      auto m = id.is_string() ? item_numbers(id.as_string(), "mod") : std::nullopt;
      if (!m || m->first != *n) continue;
      mods::ModInstallState st = install_state(r, m->first, m->second);
      if (!st.installed) continue;
      st.order = place++;
      keep_state(r, st);
    }
    return dev_answer(store::StatusResponse{"ok"});
  });
  s.add("PUT", "/api/library/me/{}/mods/profile", [](DevRequest& r) {
    auto n = seed_game_number(r.seed, r.params.at(0));
    auto body = dev_body_object(r);
    const json::Value* ids = body ? body->find("active_ids") : nullptr;
    if (!n || !ids || !ids->is_array()) return dev_error(400, "FST_ERR_VALIDATION");
    // The list replaces the whole active set: an installed mod that is not named becomes inactive,
    // and ids of mods that are not installed have no effect. The loop runs over a copy, so saving
    // inside it does not disturb it.
    for (auto st : installed_mods(r, *n)) {
      st.active = false;
      for (const auto& id : ids->as_array()) st.active = st.active || (id.is_string() && id.as_string() == st.id);
      keep_state(r, st);
    }
    return dev_answer(store::StatusResponse{"ok"});
  });
  s.add("POST", "/api/mods/{}/reviews", [](DevRequest& r) {
    auto m = mod_of(r);
    auto body = dev_read_body<mods::AddReviewBody>(r);
    if (!m || !body) return dev_error(400, "FST_ERR_VALIDATION");
    mods::ModReview review;
    // The last part starts with "u", which keeps posted reviews apart from the seeded ones
    // numbered 0 and 1. It must stay a single part without a dash, because the helpful route cuts
    // the id at its last dash.
    review.id = fmt::format("review-{}-{}-u{}", m->first, m->second, r.http.body.size() + r.service.request_count());
    review.user = r.user->name;
    review.recommend = body->recommend;
    review.date = "just now";
    review.text = body->text;
    // Reviews sit under the mod's id and not under a user, so everyone sees them.
    json::Value& list = object_at(r.service.section("mods"), "reviews")[mod_id(m->first, m->second)];
    if (!list.is_array()) list = json::Value(json::Array{});
    // Inserted at the front so that the newest review is shown first.
    list.as_array().insert(list.as_array().begin(), json::build_value(review));
    r.service.save();
    // Rebuilt after the review is stored, so the returned count and rating already include it.
    mods::Mod now = seed_mod(r, m->first, m->second);
    return dev_answer(mods::AddReviewResponse{now.positive, now.reviews, review});
  });
  s.add("POST", "/api/mods/reviews/{}/helpful", [](DevRequest& r) {
    auto body = dev_body_object(r);
    const json::Value* voted = body ? body->find("voted") : nullptr;
    if (!voted || !voted->is_bool()) return dev_error(400, "FST_ERR_VALIDATION");
    const std::string& review_id = r.params.at(0);
    // Stored before the count is read below, so the answer includes this vote.
    object_at(user_mods(r), "helpful")[review_id] = voted->as_bool();
    r.service.save();
    // The review's count: find it among the mods of its game.
    const auto rest = review_id.substr(std::min<std::size_t>(7, review_id.size()));  // after "review-"
    auto m = item_numbers("mod-" + rest.substr(0, rest.rfind('-')), "mod");
    // Stays 0 when no review has this id; the vote is stored all the same.
    std::int32_t helpful = 0;
    if (m)
      for (const auto& rv : mod_reviews(r, m->first, m->second))
        if (rv.id == review_id) helpful = rv.helpful;
    return dev_answer(mods::HelpfulResponse{helpful, voted->as_bool()});
  });
}

// ---- updates ----

// A game's updates are its released versions, newest first (k = 0), under
// the ids, versions and dates its store page and its owned entry give them,
// so the installed version's note is the one the page marks.
constexpr const char* kUpdateDates[] = {"2026-12-15T00:00:00Z", "2025-06-01T00:00:00Z", "2025-02-01T00:00:00Z"};
// The dates are indexed directly by the update number, with no wrapping, so a higher count without
// another date must fail to build.
static_assert(std::size(kUpdateDates) == kUpdatesPerGame);
const char* const kStatuses[] = {"stable", "stable", "beta"};

// The seed numbers the versions from the oldest, while k counts from the newest, hence the
// subtraction: k = 0 uses 3 and k = 2 uses 1.
std::string update_id(std::uint64_t seed, int n, int k) {
  return seed_uuid(seed, "update", static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(kUpdatesPerGame - k))
      .to_string();
}

// The game and the place of an update id; nullopt for none of them.
std::optional<std::pair<int, int>> update_numbers(std::uint64_t seed, const std::string& id) {
  // The numbers cannot be read back out of such an id, so each update of each game is generated
  // and compared until one matches.
  for (int n = 0; n < kSeedGames; ++n)
    for (int k = 0; k < kUpdatesPerGame; ++k)
      if (update_id(seed, n, k) == id) return std::pair{n, k};
  return std::nullopt;
}

updates::GameUpdateSummary seed_update(std::uint64_t seed, int n, int k) {
  updates::GameUpdateSummary u;
  u.id = update_id(seed, n, k);
  // Gives 1.2.0 for k = 0, 1.1.0 for k = 1 and 1.0.0 for k = 2.
  u.version = fmt::format("1.{}.0", kUpdatesPerGame - 1 - k);
  u.date = kUpdateDates[k];
  u.status = kStatuses[k % 3];
  if (k == 0) {
    // The text passes through fmt::format, so a literal brace added to it would have to be
    // doubled.
    u.changelog = fmt::format(
        "## [feature] New content\n- A new region to explore\n- Two new companions\n\n"
        "## Bug fixes\n- Fixed saves not loading after a crash\n- Fixed the map freezing\n\n"
        "## Balance\n- Sword damage: 40 -> 46\n- Bow range: 30 -> 27\n\n"
        "## Known issues\n- Some textures load late on HDDs");
  } else {
    // The two older versions carry one line and a link, for example "4-1.md" for game 4 and k = 1.
    // The newest holds its full text and no link.
    u.changelog = "Stability and performance improvements.";
    u.changelog_url = fmt::format("{}/{}-{}.md", kChangelogHost, n, k);
  }
  // Only the newest version has a portal title; on the others it stays unset, also in the recent
  // list.
  if (k == 0) u.portal_title = fmt::format("Patch notes {}", u.version);
  return u;
}

void add_update_endpoints(DevService& s) {
  s.add("GET", "/api/updates/game/{}", [](DevRequest& r) {
    auto n = seed_game_number(r.seed, r.params.at(0));
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    std::vector<updates::GameUpdateSummary> list;
    for (int k = 0; k < kUpdatesPerGame; ++k) list.push_back(seed_update(r.seed, *n, k));
    return dev_answer(list);
  });
  s.add(
      "GET", "/api/updates/recent",
      [](DevRequest& r) {
        const int limit = std::clamp(limit_param(r.http, 3), 1, 20);
        updates::RecentUpdatesResponse out;
        for (int i = 0; i < limit; ++i) {
          // Before any wrap this picks games 2, 7, 12 and so on, while the update number cycles,
          // so the first entry is a newest version and the second the one before it.
          const int n = (i * 5 + 2) % kSeedGames;
          const records::Game g = seed_game(r.seed, n, r.origin);
          const auto u = seed_update(r.seed, n, i % kUpdatesPerGame);
          out.updates.push_back({u.id, game_id(r, n), g.title, g.main_image, u.version, u.portal_title, u.date});
        }
        return dev_answer(out);
      },
      DevAccess::Open);
  s.add("GET", "/api/updates/{}", [](DevRequest& r) {
    auto u = update_numbers(r.seed, r.params.at(0));
    if (!u) return dev_error(404, "UPDATE_NOT_FOUND");
    const records::Game g = seed_game(r.seed, u->first, r.origin);
    const auto s = seed_update(r.seed, u->first, u->second);
    updates::GameUpdateDetail d;
    d.id = s.id;
    d.version = s.version;
    d.date = s.date;
    d.status = s.status;
    d.changelog = s.changelog;
    d.changelog_url = s.changelog_url;
    d.game = {game_id(r, u->first), g.title, g.main_image, {g.publisher->id.to_string(), g.publisher->name}};
    return dev_answer(d);
  });
}

// ---- news ----

std::string news_id(int n, int k) { return fmt::format("news-{}-{}", n, k); }
const char* const kNewsTitles[] = {"Patch 1.2 is live", "The winter event starts Friday", "Fan art spotlight"};
// An empty entry stands for no type: seed_news then leaves the field unset and does not send empty
// text.
const char* const kNewsTypes[] = {"update", "", "community"};

json::Value& news_section(DevRequest& r) { return r.service.section("news"); }

// Every user's reaction to the post, by user id.
std::vector<std::pair<std::string, std::string>> reactions_to(DevRequest& r, const std::string& id) {
  std::vector<std::pair<std::string, std::string>> out;
  // Reactions are stored by user first and by post second, so finding those to one post means
  // going through all users.
  json::Value& by_user = object_at(news_section(r), "reactions");
  for (auto& [user, reactions] : by_user.as_object())
    if (const json::Value* v = reactions.find(id); v && v->is_string()) out.emplace_back(user, v->as_string());
  return out;
}

std::vector<news::NewsComment> comments_of(DevRequest& r, const std::string& id) {
  std::vector<news::NewsComment> out;
  // The seeded comment is added on each read and is not in the store, so the delete route cannot
  // remove it. Posted comments follow in the order they were made.
  out.push_back({id + "-c0", "Finally! Been waiting for this one.", "2026-12-10T12:00:00Z", {"seed-user", "Marlow"}});
  json::Value& kept = object_at(news_section(r), "comments");
  if (const json::Value* list = kept.find(id); list && list->is_array())
    for (const auto& v : list->as_array())
      if (auto c = json::from_value<news::NewsComment>(v); c.ok()) out.push_back(*c);
  return out;
}

news::GameNewsSummary seed_news(DevRequest& r, int n, int k) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  news::GameNewsSummary s;
  s.id = news_id(n, k);
  s.title = fmt::format("{}: {}", g.title, kNewsTitles[k % kNewsPerGame]);
  s.excerpt = k == 1 ? "Join the season and earn a new banner." : "What changed, and what comes next.";
  s.cover_image = g.main_image;
  // Posts 0, 1 and 2 fall on the 15th, 12th and 9th; the two-digit format turns 9 into "09", which
  // the date format requires.
  s.published_at = fmt::format("2026-12-{:02}T09:00:00Z", 15 - k * 3);
  // Seeded base numbers, to which the stored reactions of all users are added. Post 1 of game 9
  // starts with 10 + 2 + 1 = 13 likes and 1 dislike.
  s.like_count = 10 + n % 7 + k;
  s.dislike_count = k;
  for (const auto& [user, reaction] : reactions_to(r, s.id)) {
    if (reaction == "LIKE") ++s.like_count;
    if (reaction == "DISLIKE") ++s.dislike_count;
  }
  // Counted from the same list the detail route returns, so the number and the comments shown
  // agree.
  s.comment_count = static_cast<std::int64_t>(comments_of(r, s.id).size());
  s.game = {game_id(r, n), g.title, g.main_image};
  s.is_owner = owns(r, n);
  if (*kNewsTypes[k % kNewsPerGame]) s.news_type = kNewsTypes[k % kNewsPerGame];
  return s;
}

std::optional<std::string> my_reaction(DevRequest& r, const std::string& id) {
  // Looks only at the calling user's reactions. Both levels are created when missing, so a user
  // who never reacted gets nullopt.
  json::Value& mine = object_at(object_at(news_section(r), "reactions"), r.user->user_id);
  if (const json::Value* v = mine.find(id); v && v->is_string()) return v->as_string();
  return std::nullopt;
}

void add_news_endpoints(DevService& s) {
  s.add("GET", "/api/news/trending", [](DevRequest& r) {
    const int limit = std::max(0, limit_param(r.http, 20));
    std::vector<news::GameNewsSummary> list;
    // At most 12 posts whatever limit is asked for, and a limit of zero gives an empty list.
    // Before any wrap, entry 5 is post 2 of game 15.
    for (int i = 0; i < std::min(limit, 12); ++i) list.push_back(seed_news(r, (i * 3) % kSeedGames, i % kNewsPerGame));
    return dev_answer(list);
  });
  s.add("GET", "/api/news/game/{}/my-reactions", [](DevRequest& r) {
    auto n = seed_game_number(r.seed, r.params.at(0));
    std::vector<news::NewsReactionItem> list;
    // An unknown game gives an empty list here and not a 404. Each reaction becomes its own item
    // with a single post id, so equal reactions are not grouped.
    if (n)
      for (int k = 0; k < kNewsPerGame; ++k)
        if (auto mine = my_reaction(r, news_id(*n, k))) list.push_back({*mine, {news_id(*n, k)}});
    return dev_answer(list);
  });
  s.add("GET", "/api/news/game/{}", [](DevRequest& r) {
    auto n = seed_game_number(r.seed, r.params.at(0));
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    std::vector<news::GameNewsSummary> list;
    for (int k = 0; k < kNewsPerGame; ++k) list.push_back(seed_news(r, *n, k));
    return dev_answer(list);
  });
  s.add("GET", "/api/news/{}", [](DevRequest& r) {
    auto p = item_numbers(r.params.at(0), "news");
    // item_numbers sets no upper limit on the post number, and seed_news would wrap it and answer
    // for a post that does not exist, so the bound is checked here.
    if (!p || p->second >= kNewsPerGame) return dev_error(404, "NEWS_NOT_FOUND");
    const records::Game g = seed_game(r.seed, p->first, r.origin);
    const auto s = seed_news(r, p->first, p->second);
    news::GameNewsDetail d;
    d.id = s.id;
    d.title = s.title;
    d.excerpt = s.excerpt;
    d.body = fmt::format(
        "{}\n\n## Highlights\n- A fresh look at {}\n- Better performance on older machines\n\n"
        "Watch the trailer: {}\n\nSee you in game!",
        s.excerpt, g.title, kPlayer);
    d.cover_image = s.cover_image;
    d.published_at = s.published_at;
    d.like_count = s.like_count;
    d.dislike_count = s.dislike_count;
    d.comment_count = s.comment_count;
    d.game = {s.game.id, g.title, g.main_image, {g.publisher->id.to_string(), g.publisher->name}};
    d.comments = comments_of(r, s.id);
    d.my_reaction = my_reaction(r, s.id);
    d.is_owner = s.is_owner;
    d.news_type = s.news_type;
    return dev_answer(d);
  });
  // A second press of the same reaction takes it back; the other one replaces it.
  s.add("POST", "/api/news/{}/react", [](DevRequest& r) {
    auto body = dev_read_body<news::ReactToNewsBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    json::Value& mine = object_at(object_at(news_section(r), "reactions"), r.user->user_id);
    const std::string& id = r.params.at(0);
    // A user without a reaction has nullopt, which never equals the requested one, so a first
    // press always sets it. This must be read before the store is changed.
    const bool same = my_reaction(r, id) == body->reaction_type;
    if (same)
      mine.as_object().erase(id);
    else
      mine[id] = body->reaction_type;
    r.service.save();
    // The flag says whether a reaction stands afterwards: LIKE twice ends with false, LIKE then
    // DISLIKE with true.
    return dev_answer(news::ToggleReactionResponse{!same});
  });
  s.add("POST", "/api/news/{}/comments", [](DevRequest& r) {
    auto body = dev_read_body<news::AddNewsCommentBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    const std::string& id = r.params.at(0);
    json::Value& list = object_at(news_section(r), "comments")[id];
    if (!list.is_array()) list = json::Value(json::Array{});
    // The "u" in the id keeps it apart from the seeded comment's "c0". The time is cut to whole
    // seconds before it is formatted.
    news::NewsComment c{fmt::format("{}-u{}", id, r.service.request_count()),
                        body->content,
                        format_rfc3339(UtcTime{std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count(),
                                               0}),
                        {r.user->user_id, r.user->name}};
    list.as_array().push_back(json::build_value(c));
    r.service.save();
    return dev_answer(news::AddNewsCommentResponse{c});
  });
  s.add("DELETE", "/api/news/{}/comments/{}", [](DevRequest& r) {
    json::Value& list = object_at(news_section(r), "comments")[r.params.at(0)];
    bool removed = false;
    if (list.is_array()) {
      auto& items = list.as_array();
      for (auto it = items.begin(); it != items.end(); ++it) {
        auto c = json::from_value<news::NewsComment>(*it);
        // Both the comment id and its author must match, so users can delete only their own
        // comments. Any other id leaves the list as it is and is answered with removed = false,
        // not with an error.
        if (c.ok() && c->id == r.params.at(1) && c->user.id == r.user->user_id) {
          items.erase(it);
          removed = true;
          // Erasing invalidates the iterator, so the loop must end here.
          break;
        }
      }
    }
    // Saves only when a comment was really taken out.
    if (removed) r.service.save();
    return dev_answer(news::DeleteNewsCommentResponse{removed});
  });
}

}  // namespace

// The three helpers are local to this source, so this is the one function through which a service
// gets the mod, update and news routes.
void add_news_mods_endpoints(DevService& s) {
  add_mod_endpoints(s);
  add_update_endpoints(s);
  add_news_endpoints(s);
}

}  // namespace pq::testing
