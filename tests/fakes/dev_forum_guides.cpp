// The forums and guides of the development service. Every catalogue game has
// a forum with three categories, four threads with posts, an official tab
// (patch note, poll, roadmap), a community tab (challenge, an event, a
// looking-for-group post, leaderboards) and three creations; and two guides,
// the first holding a block of every kind. What users change is kept: in the
// section "forum" threads, posts, likes, follows, votes, sign-ups, joins,
// creations, reactions and comments; in "guides" the guides users write,
// their uploaded images, bookmarks and helpful votes.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "forum/records.hpp"
#include "guides/records.hpp"
#include "json/codec.hpp"
#include "news/records.hpp"

namespace pq::testing {

// A namespace of its own: this file is compiled in one unit with its
// neighbours, whose helpers have the same names.
namespace forum_guides {

using namespace forum;

// Seeded thread numbers run from 0 to kThreadsPerGame - 1. The title and opening tables are
// checked against this count below, and the excerpt table is read with the same index, so all of
// them grow together.
constexpr int kThreadsPerGame = 4;
constexpr int kCreationsPerGame = 3;
constexpr std::string_view kVideo = "pq-demo-trailer";

// The id is worked out again from the seed and the number on every call. Follows and the "games"
// entries of guides are kept under this text, so a changed derivation would orphan what is already
// stored.
std::string game_id(DevRequest& r, int n) {
  return seed_uuid(r.seed, "game", static_cast<std::uint64_t>(n)).to_string();
}

// Gets or creates: a missing key, or a value of another type, becomes an empty object. Callers can
// therefore chain lookups without checks, but even a read leaves empty entries in the section held
// in memory.
json::Value& object_in(json::Value& parent, const std::string& key) {
  json::Value& v = parent[key];
  if (!v.is_object()) v = json::Value(json::Object{});
  return v;
}
// Same as object_in for arrays, and it hands out the array itself, so a push_back on the result
// changes the kept section directly.
json::Array& list_in(json::Value& parent, const std::string& key) {
  json::Value& v = parent[key];
  if (!v.is_array()) v = json::Value(json::Array{});
  return v.as_array();
}
json::Value& forum_state(DevRequest& r) { return r.service.section("forum"); }
// Per-user state sits at forum[user id][what][item id], beside the shared parts such as "threads"
// and "posts" in the same section. It dereferences r.user, so it may only be reached by requests
// that carry a user.
json::Value& mine(DevRequest& r, const char* what) {
  return object_in(object_in(forum_state(r), r.user->user_id), what);
}
// A missing entry or one that is not a bool counts as false, so a user starts with nothing stored.
bool flag(json::Value& part, const std::string& id) {
  const json::Value* v = part.find(id);
  return v && v->is_bool() && v->as_bool();
}
// Switches the user's flag and answers the new state.
bool toggle(DevRequest& r, json::Value& part, const std::string& id) {
  // Switching off stores false rather than erasing the entry; flag reads both the same way. Two
  // calls in a row bring back the first state, and each one is saved.
  const bool now = !flag(part, id);
  part[id] = json::Value(now);
  r.service.save();
  return now;
}

// "<kind>-<game>-<k>" back to the game's number.
std::optional<int> game_of(std::string_view id, std::string_view kind) {
  // For kind "thread", the id "thread-12-u0" loses "thread-", leaving "12-u0"; the text before the
  // next dash gives 12. Without a further dash the whole rest is taken, because find then returns
  // npos.
  const std::string prefix = std::string(kind) + "-";
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  const auto dash = rest.find('-');
  // std::stoi throws on text without a leading number and on overflow; both end as "no game". Only
  // the game's number is checked here, so a caller that needs the item itself still has to compare
  // the full id.
  try {
    int n = std::stoi(std::string(rest.substr(0, dash)));
    return n >= 0 && n < kSeedGames ? std::optional<int>(n) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- forum ----

struct Category {
  // The slug does double duty: threads carry it as their category, and "<slug>-<game>" is the
  // category id that the overview hands out and thread creation takes back.
  const char* slug;
  const char* label;
  const char* color;
};
// thread_summary picks an entry by k % 3, so the order decides where seeded threads land: 0 and 3
// in general, 1 in help, 2 in builds.
const Category kCategories[] = {
    {"general", "General", "#5b8def"}, {"help", "Help & support", "#3fbf7f"}, {"builds", "Builds", "#e0a526"}};
const char* const kThreadTitles[] = {"Welcome to the forum: read this first", "Stuck on the third boss?",
                                     "Best early-game build", "Patch notes discussion"};
// Each seeded thread's opening post after the first (whose text links the
// thread itself), and the list's excerpt of every one: the opening's start.
const char* const kThreadOpenings[] = {
    "", "The third boss keeps wiping my party in its second phase. What do you bring to that fight?",
    "What do you open with? I take a light build and a bow, then switch once I reach the first town.",
    "The latest patch changed a lot of numbers. Which changes do you like, and which ones hurt?"};
// Entry 0 has its own text because kThreadOpenings[0] is empty: that opening is put together in
// the thread route, where the thread's id and title are known.
const char* const kThreadExcerpts[] = {"Welcome! Share tips, ask questions, and read the rules before you post.",
                                       kThreadOpenings[1], kThreadOpenings[2], kThreadOpenings[3]};
// Seeded threads index these tables by k, so a missing row has to stop the build instead of
// leaving a null title or opening.
static_assert(std::size(kThreadTitles) == kThreadsPerGame && std::size(kThreadOpenings) == kThreadsPerGame);

// The figures come from n alone and so stay the same between requests: game 10 gets 1200 + 310 =
// 1510 members, 5 + 1 = 6 posts today and 40 + 10 = 50 online. Only the follow and ownership marks
// depend on the user.
ForumGameSummary summary_of(DevRequest& r, int n) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  ForumGameSummary s;
  s.game_id = game_id(r, n);
  s.title = g.title;
  s.cover_image = g.main_image;
  s.member_count = 1200 + n * 31;
  s.posts_today = 5 + n % 9;
  s.online_count = 40 + n % 17;
  s.thread_count = kThreadsPerGame;
  s.last_activity_at = dev_now_text(-600);
  // Looks up the same id text that the follow route receives in its path, so s.game_id has to be
  // set before this line.
  s.is_following = flag(mine(r, "follows"), s.game_id);
  s.is_owned = std::find(dev_owned_numbers(r).begin(), dev_owned_numbers(r).end(), n) != dev_owned_numbers(r).end();
  return s;
}

// Builds the thread in reading order: the opening post, then the seeded replies if the thread is a
// seeded one, then the posts users added. Nothing built here is stored; it is made again for each
// request.
std::vector<ForumPost> posts_of(DevRequest& r, int n, const std::string& thread_id, const std::string& opener,
                                const std::string& opening) {
  std::vector<ForumPost> out;
  // Every figure is taken from out.size() before the push, so the order of the calls sets the
  // numbers. The third post sees size 2: number 3, "3 h ago", 40 + 26 = 66 posts and 3 + 2 = 5
  // likes, or 6 when the reader likes it.
  auto add = [&](std::string id, std::string author, std::string body, std::optional<std::string> role) {
    ForumPost p;
    p.id = std::move(id);
    p.post_number = static_cast<std::int32_t>(out.size() + 1);
    p.body = std::move(body);
    // The cap at 4 keeps the age at one hour or more and stops the unsigned subtraction from
    // wrapping. The difference is cast to int before it meets -3600, since a product with an
    // unsigned value could not be negative.
    p.created_at = dev_now_text(-3600 * static_cast<int>(5 - std::min<std::size_t>(out.size(), 4)));
    p.time_label = out.empty() ? "5 h ago" : fmt::format("{} h ago", 5 - std::min<std::size_t>(out.size(), 4));
    p.is_op = out.empty();
    p.author_id = author;
    p.author_pseudo = author;
    p.author_role = std::move(role);
    p.post_count = 40 + static_cast<std::int32_t>(out.size()) * 13;
    p.post_count_label = fmt::format("{} posts", p.post_count);
    // Likes are kept per user under the post's id, which is why p.id is filled in first. The
    // reader's own like is added on top of the seeded count.
    const bool liked = flag(mine(r, "likes"), p.id);
    p.like_count = 3 + static_cast<std::int32_t>(out.size()) + (liked ? 1 : 0);
    p.liked_by_me = liked;
    out.push_back(std::move(p));
  };
  // The role follows from the opener's name, the one thread_summary gives to thread 0, so the two
  // texts have to stay equal.
  add(thread_id + "-p0", opener, opening, opener == "Studio team" ? std::optional<std::string>("dev") : std::nullopt);
  // A thread a user opened starts with its opening post alone, made when the
  // thread was, liked by nobody yet; the seeded ones have two replies.
  const json::Value* opened = object_in(forum_state(r), "opened_at").find(thread_id);
  // An "opened_at" entry is what tells a user's thread from a seeded one; the route that creates
  // threads writes it under the new thread's id.
  if (opened && opened->is_string()) {
    ForumPost& first = out.back();
    first.created_at = opened->as_string();
    first.time_label = "just now";
    first.post_count = 1;
    first.post_count_label = "1 post";
    // Replaces the seeded base of 3 that add put in, leaving only the reader's own like.
    first.like_count = first.liked_by_me ? 1 : 0;
  } else {
    // Link tokens as the forum writes them: [[type:id|label]], a guide's with its game.
    add(thread_id + "-p1", "Marlow",
        fmt::format("Thanks! See also [[guide:guide-{}-0|{}: the complete walkthrough|{}]] for the full walkthrough.",
                    n, seed_game(r.seed, n, r.origin).title, game_id(r, n)),
        std::nullopt);
    add(thread_id + "-p2", "Corvid", "Keep it civil, everyone. This thread stays pinned for a week.",
        std::string("mod"));
  }
  // Added posts are kept under the full thread id, for seeded threads and users' threads alike,
  // and are shared by all users.
  json::Array& kept = list_in(object_in(forum_state(r), "posts"), thread_id);
  for (const auto& v : kept)
    if (auto p = json::from_value<ForumPost>(v); p.ok()) {
      // Numbers are given on reading, not when the post is stored: the first added post becomes
      // number 4 in a seeded thread and number 2 in one a user opened.
      p->post_number = static_cast<std::int32_t>(out.size() + 1);
      // The stored post is common to all readers, so the mark is worked out again for the one who
      // asks.
      p->liked_by_me = flag(mine(r, "likes"), p->id);
      out.push_back(*p);
    }
  return out;
}

// The opening post of seeded thread "thread-<n>-<k>".
std::string seeded_opening(const std::string& id) {
  // The part after the last dash is the thread's number: "thread-5-2" gives 2. Text that is not a
  // number gives 0 through atoi.
  const auto dash = id.rfind('-');
  const int k = dash == std::string::npos ? 0 : std::atoi(id.c_str() + dash + 1);
  // The double modulo folds any int into 0 to 3, a negative one too, so the table is never read
  // outside its bounds: 2 becomes (2 + 4) % 4 = 2.
  return kThreadOpenings[(k % kThreadsPerGame + kThreadsPerGame) % kThreadsPerGame];
}

// Depends on n, k and the clock, not on the user. For k = 1 it gives the help category, 1200 views
// shown as "1.2k", and activity 1200 seconds back shown as "20 min ago". Thread creation uses the
// result as a template too, so a field added here may need resetting there.
ForumThreadSummary thread_summary(int n, int k) {
  const Category& c = kCategories[k % 3];
  ForumThreadSummary t;
  t.id = fmt::format("thread-{}-{}", n, k);
  t.title = kThreadTitles[k % kThreadsPerGame];
  t.excerpt = kThreadExcerpts[k % kThreadsPerGame];
  t.tags = k == 0 ? std::vector<std::string>{"rules"} : std::vector<std::string>{"discussion"};
  t.pinned = k == 0;
  // Has to agree with the two seeded replies that posts_of adds; the detail route counts the posts
  // themselves.
  t.replies = 2;
  t.view_count = 1500 - k * 300;
  t.views = fmt::format("{:.1f}k", t.view_count / 1000.0);
  t.last_activity_at = dev_now_text(-600 * (k + 1));
  t.last_activity_label = fmt::format("{} min ago", 10 * (k + 1));
  t.author = k == 0 ? "Studio team" : "Marlow";
  t.author_id = t.author;
  if (k == 0) t.author_role = "dev";
  t.category_slug = c.slug;
  t.category_label = c.label;
  t.category_color = c.color;
  return t;
}

// Kept threads are stored oldest first and walked backwards, so the newest comes first and the
// seeded ones close the list. An entry that no longer parses is left out without an error.
std::vector<ForumThreadSummary> threads_of(DevRequest& r, int n) {
  std::vector<ForumThreadSummary> out;
  json::Array& kept = list_in(object_in(forum_state(r), "threads"), std::to_string(n));
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (auto t = json::from_value<ForumThreadSummary>(*it); t.ok()) out.push_back(*t);
  for (int k = 0; k < kThreadsPerGame; ++k) out.push_back(thread_summary(n, k));
  return out;
}

// Number 1 becomes "Fan art #2" by Corvid with 5 likes, 3 fires and 2 stars, before any user's
// reaction. The total and the comment count stay unset here; count_reactions fills them in.
ForumCreationSummary creation_card(DevRequest& r, int n, int k) {
  static const char* const kinds[][3] = {
      {"capture", "Capture", "#5b8def"}, {"fan_art", "Fan art", "#d35fb7"}, {"build", "Build", "#e0a526"}};
  const records::Game g = seed_game(r.seed, n, r.origin);
  ForumCreationSummary c;
  c.id = fmt::format("creation-{}-{}", n, k);
  c.title = fmt::format("{} #{}", kinds[k % 3][1], k + 1);
  c.image_url = g.main_image;
  c.category = kinds[k % 3][0];
  c.category_label = kinds[k % 3][1];
  c.category_color = kinds[k % 3][2];
  c.author = k % 2 ? "Corvid" : "Marlow";
  c.like_count = 4 + k;
  c.fire_count = 2 + k;
  c.star_count = 1 + k;
  return c;
}

// Adds the reader's own reaction to the base counts, so it must run once on a freshly built card;
// a second run would count the reaction twice. Card 0 with a "like" goes from 4, 2, 1 to 5, 2, 1,
// a total of 8.
void count_reactions(DevRequest& r, ForumCreationSummary& c) {
  const json::Value* mine_now = mine(r, "reactions").find(c.id);
  // A withdrawn reaction is stored as null, which is not a string and so adds nothing.
  if (mine_now && mine_now->is_string()) {
    const std::string& kind = mine_now->as_string();
    if (kind == "like") ++c.like_count;
    if (kind == "fire") ++c.fire_count;
    if (kind == "star") ++c.star_count;
  }
  c.total_reactions = c.like_count + c.fire_count + c.star_count;
  // The 1 stands for the fixed comment that comments_of puts in front of the kept ones; the two
  // have to change together.
  c.comment_count = static_cast<std::int32_t>(1 + list_in(object_in(forum_state(r), "comments"), c.id).size());
}

// Every creation, a user's own included, starts with this one comment; kept comments follow in the
// order they were written.
std::vector<ForumCreationComment> comments_of(DevRequest& r, const std::string& id) {
  std::vector<ForumCreationComment> out{{id + "-k0", "Corvid", std::nullopt, "Lovely light on this one.", "1 h ago"}};
  for (const auto& v : list_in(object_in(forum_state(r), "comments"), id))
    if (auto c = json::from_value<ForumCreationComment>(v); c.ok()) out.push_back(*c);
  return out;
}

std::vector<ForumCreationSummary> creations_of(DevRequest& r, int n) {
  std::vector<ForumCreationSummary> out;
  json::Array& kept = list_in(object_in(forum_state(r), "creations"), std::to_string(n));
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (auto c = json::from_value<ForumCreationSummary>(*it); c.ok()) out.push_back(*c);
  for (int k = 0; k < kCreationsPerGame; ++k) out.push_back(creation_card(r, n, k));
  // Runs over kept and seeded cards alike, after both are in the list, because stored cards do not
  // hold any reader's reaction or a current comment count.
  for (auto& c : out) count_reactions(r, c);
  return out;
}

// Reads the first path parameter as a catalogue id. The guides list uses it as well, so in each
// route that calls it the game's id has to be the first placeholder.
std::optional<int> game_param(DevRequest& r) { return seed_game_number(r.seed, r.params.at(0)); }

// The handlers capture nothing: each request rebuilds its answer from the seed and the "forum"
// section, and each route that takes a user's change saves the section before it answers.
void add_forum_endpoints(DevService& s) {
  s.add("GET", "/api/forum/following", [](DevRequest& r) {
    std::vector<ForumGameSummary> out;
    json::Value& follows = mine(r, "follows");
    // Walking the numbers gives the games in catalogue order, whatever order they were followed
    // in.
    for (int n = 0; n < kSeedGames; ++n)
      if (flag(follows, game_id(r, n))) out.push_back(summary_of(r, n));
    return dev_answer(out);
  });
  s.add("GET", "/api/forum/search", [](DevRequest& r) {
    // Both the query and the titles are lower-cased. A missing or empty query matches every title,
    // since find on an empty string returns 0.
    const std::string q = dev_lower(dev_query_param(r.http, "q").value_or(""));
    const int limit = dev_int_param(r.http, "limit", 20);
    const int offset = dev_int_param(r.http, "offset", 0);
    std::vector<ForumGameSummary> out;
    int skipped = 0;
    for (int n = 0; n < kSeedGames && static_cast<int>(out.size()) < limit; ++n) {
      if (dev_lower(seed_game(r.seed, n, r.origin).title).find(q) == std::string::npos) continue;
      // Only matching titles get this far, so the offset counts matches, not games. With offset 2
      // the tests 0 < 2 and 1 < 2 skip two matches, and the third, 2 < 2, is kept.
      if (skipped++ < offset) continue;
      out.push_back(summary_of(r, n));
    }
    return dev_answer(out);
  });
  s.add("GET", "/api/forum/game/{}/overview", [](DevRequest& r) {
    auto n = game_param(r);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    const ForumGameSummary g = summary_of(r, *n);
    // Filled by position, so the values have to follow the field order of the record.
    ForumOverview o{g.game_id,      g.title,        g.cover_image, g.member_count, g.posts_today,
                    g.online_count, g.is_following, g.is_owned,    true,           {}};
    for (const auto& c : kCategories) {
      std::int32_t count = 0;
      // Counts over seeded and user threads together. The seeded ones alone give general 2, help 1
      // and builds 1.
      for (const auto& t : threads_of(r, *n)) count += t.category_slug == c.slug ? 1 : 0;
      o.categories.push_back({fmt::format("{}-{}", c.slug, *n), c.slug, c.label, c.color, count});
    }
    return dev_answer(o);
  });
  s.add("GET", "/api/forum/game/{}/threads", [](DevRequest& r) {
    auto n = game_param(r);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    // Without the parameter every thread is listed; a slug that no thread carries gives an empty
    // list, not an error.
    const std::string category = dev_query_param(r.http, "category").value_or("all");
    std::vector<ForumThreadSummary> out;
    for (auto& t : threads_of(r, *n))
      if (category == "all" || t.category_slug == category) out.push_back(std::move(t));
    return dev_answer(out);
  });
  s.add("POST", "/api/forum/game/{}/threads", [](DevRequest& r) {
    auto n = game_param(r);
    auto body = dev_read_body<CreateThreadBody>(r);
    if (!n || !body) return dev_error(400, "FST_ERR_VALIDATION");
    json::Array& kept = list_in(object_in(forum_state(r), "threads"), std::to_string(*n));
    // Thread 1 serves as the template because it is neither pinned nor written by the studio. Its
    // help category also stays in place when the body's category id matches none of the game's.
    ForumThreadSummary t = thread_summary(*n, 1);
    // The "u" keeps the id apart from seeded ones such as "thread-5-1". Threads are only ever
    // added to the list, so its length is a fresh number: the second one in game 5 becomes
    // "thread-5-u1".
    t.id = fmt::format("thread-{}-u{}", *n, kept.size());
    t.title = body->title;
    t.excerpt = body->body.substr(0, 120);
    t.tags = body->tags.value_or(std::vector<std::string>{});
    t.pinned = false;
    t.replies = 0;
    t.view_count = 0;
    t.views = "0";
    t.last_activity_at = dev_now_text();
    t.author = t.author_id = r.user->name;
    t.author_role.reset();
    // The body carries the id given by the overview, "<slug>-<game>", so "builds-5" is accepted in
    // game 5 only.
    for (const auto& c : kCategories)
      if (body->category_id == fmt::format("{}-{}", c.slug, *n)) {
        t.category_slug = c.slug;
        t.category_label = c.label;
        t.category_color = c.color;
      }
    t.last_activity_label = "just now";
    kept.push_back(json::build_value(t));
    // The summary holds just the first 120 characters, so the full text is kept apart for the
    // thread route to read back.
    object_in(forum_state(r), "openings")[t.id] = json::Value(body->body);
    // This entry makes posts_of treat the thread as a user's; without it the thread would show the
    // two seeded replies and an age of five hours.
    object_in(forum_state(r), "opened_at")[t.id] = json::Value(t.last_activity_at);
    r.service.save();
    return dev_answer(ForumCreateThreadResult{t.id});
  });
  s.add("GET", "/api/forum/threads/{}", [](DevRequest& r) {
    const std::string id = r.params.at(0);
    auto n = game_of(id, "thread");
    if (!n) return dev_error(404, "THREAD_NOT_FOUND");
    // The id only has to name a valid game to get here. "thread-5-9" passes as game 5, matches no
    // thread in its list and ends in the 404 below.
    for (const auto& t : threads_of(r, *n)) {
      if (t.id != id) continue;
      const json::Value* opening = object_in(forum_state(r), "openings").find(id);
      ForumThreadDetail d{
          t.id,     game_id(r, *n), t.title, t.pinned, 0, t.view_count, t.category_label, t.category_color,
          t.author, std::nullopt,   {}};
      // Three sources for the opening: the kept text of a user's thread, the self-linking welcome
      // for thread 0, or the table for other seeded threads. A user's first thread ends in "-u0",
      // not "-0", so it cannot be taken for the welcome thread.
      d.posts = posts_of(r, *n, id, t.author,
                         opening && opening->is_string() ? opening->as_string()
                         : id.ends_with("-0") ? "Welcome! Share tips, ask questions, and see [[thread:" + id + "|" +
                                                    t.title + "]] for the rules."
                                              : seeded_opening(id));
      // Set only now because the record is built before the posts are. The opening post is always
      // present, so the result is never negative; a seeded thread without added posts gives 3 - 1
      // = 2.
      d.reply_count = static_cast<std::int32_t>(d.posts.size()) - 1;
      return dev_answer(d);
    }
    return dev_error(404, "THREAD_NOT_FOUND");
  });
  s.add("POST", "/api/forum/threads/{}/posts", [](DevRequest& r) {
    auto body = dev_read_body<CreatePostBody>(r);
    if (!body || !game_of(r.params.at(0), "thread")) return dev_error(400, "FST_ERR_VALIDATION");
    json::Array& kept = list_in(object_in(forum_state(r), "posts"), r.params.at(0));
    ForumPost p;
    // "thread-5-0-u0" cannot clash with the seeded posts, which end in "-p0" to "-p2". The post
    // number is left unset because posts_of assigns it on reading.
    p.id = fmt::format("{}-u{}", r.params.at(0), kept.size());
    p.body = body->body;
    p.created_at = dev_now_text();
    p.time_label = "just now";
    p.author_id = p.author_pseudo = r.user->name;
    p.post_count = 1;
    p.post_count_label = "1 post";
    kept.push_back(json::build_value(p));
    r.service.save();
    return dev_answer(ForumCreatePostResult{p.id});
  });
  s.add("POST", "/api/forum/posts/{}/like",
        [](DevRequest& r) { return dev_answer(ForumLikeResult{toggle(r, mine(r, "likes"), r.params.at(0))}); });
  // The path parameter is used as the key as it comes, so it has to be the catalogue id text that
  // summary_of looks up.
  s.add("PUT", "/api/forum/game/{}/follow",
        [](DevRequest& r) { return dev_answer(ForumFollowResult{toggle(r, mine(r, "follows"), r.params.at(0))}); });

  s.add("GET", "/api/forum/game/{}/official", [](DevRequest& r) {
    auto n = game_param(r);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    ForumOfficialTab tab;
    tab.patch = ForumPatchNote{fmt::format("update-{}-0", *n),
                               "1.4.0",
                               "Spring update",
                               "2 days ago",
                               "## 1.4.0\n\n- New region to explore\n- Faster loading\n- Fixed a crash on exit",
                               {"New region", "Faster loading"}};
    const char* const labels[] = {"A new region", "More bosses", "A photo mode"};
    const std::int32_t seeded[] = {12, 7, 5};
    ForumPoll poll{fmt::format("poll-{}", *n), "What should come next?", 0, std::nullopt, {}};
    // The key is the poll's id, built from the game's number; the vote route builds the same text
    // when it stores the choice.
    const json::Value* vote = mine(r, "poll").find(poll.id);
    if (vote && vote->is_string()) poll.user_option_id = vote->as_string();
    for (int i = 0; i < 3; ++i) {
      ForumPollOption o{fmt::format("option-{}-{}", *n, i), labels[i], seeded[i], 0};
      // The user's vote has to be added before the total is summed, or the shares would not match
      // the counts. Without a vote the optional is empty and equals no option.
      if (poll.user_option_id == o.id) ++o.vote_count;
      poll.total_votes += o.vote_count;
      poll.options.push_back(o);
    }
    // Needs a second pass because the total is known only after the first. Adding half the total
    // rounds to the nearest percent: 12, 7 and 5 of 24 give 50, 29 and 21; a vote for the second
    // option makes it 48, 32 and 20 of 25.
    for (auto& o : poll.options)
      o.pct = poll.total_votes ? (o.vote_count * 100 + poll.total_votes / 2) / poll.total_votes : 0;
    tab.poll = poll;
    tab.roadmap = {{"Controller support"}, {"Co-op mode"}, {"Level editor", "Mac build"}};
    tab.issues = {
        {fmt::format("issue-{}-0", *n), "Audio cuts out after alt-tab", "Investigating", "investigating", "#e0a526"},
        {fmt::format("issue-{}-1", *n), "Save icon stays on screen", "Fixed in 1.4.1", "fixed", "#3fbf7f"}};
    return dev_answer(tab);
  });
  s.add("POST", "/api/forum/game/{}/poll/vote", [](DevRequest& r) {
    auto n = game_param(r);
    auto body = dev_read_body<PollVoteBody>(r);
    if (!n || !body) return dev_error(400, "FST_ERR_VALIDATION");
    // One entry per user and poll, so a later vote replaces the earlier one and never counts
    // twice.
    mine(r, "poll")[fmt::format("poll-{}", *n)] = json::Value(body->option_id);
    r.service.save();
    return dev_answer(ForumPollVoteResult{body->option_id});
  });
  s.add("GET", "/api/forum/game/{}/community", [](DevRequest& r) {
    auto n = game_param(r);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    ForumCommunityTab tab;
    tab.challenge = ForumCommunityChallenge{"Community speedrun week", "An exclusive banner", 64, 6400, 10000,
                                            "6,400 / 10,000 runs",     "3 days left"};
    const std::string event_id = fmt::format("event-{}-0", *n);
    // The signup route stores its flag under the id it gets in the path, so it has to be the
    // event_id sent out here. Both places start from 41 attendees and have to agree.
    const bool joined = flag(mine(r, "events"), event_id);
    tab.events = {{event_id, "14", "JUN", "Launch anniversary stream", "Friday 20:00 · on stream",
                   41 + (joined ? 1 : 0), joined}};
    tab.feed = {{"Marlow", std::nullopt, "posted in", "Builds", "#e0a526", "2 min ago"},
                {"Corvid", std::nullopt, "shared", "Fan art #2", "#d35fb7", "8 min ago"}};
    tab.profile =
        ForumCommunityProfile{r.user->name, std::nullopt, 7, 420, 600, "420 / 600 XP", 70, {"Early bird", "Helper"}};
    const std::string lfg_id = fmt::format("lfg-{}-0", *n);
    // The join route answers with the same two texts, "2/4" before joining and "3/4" after; a
    // change to the group's size has to be made in both.
    const bool in_group = flag(mine(r, "lfg"), lfg_id);
    tab.lfg = {{lfg_id, "Raid tonight, need two", "EU · voice chat", in_group ? "3/4" : "2/4", in_group}};
    tab.members_week = {{"Marlow", std::nullopt, 320, "320 rep", 1, "#3fbf7f"},
                        {"Corvid", std::nullopt, 210, "210 rep", 2, "#8a8f98"}};
    tab.members_all = {{"Corvid", std::nullopt, 5400, "5.4k rep", 1, "#8a8f98"},
                       {"Marlow", std::nullopt, 4100, "4.1k rep", 2, "#3fbf7f"}};
    tab.staff = {{"Studio team", std::nullopt, "dev", "Developer", "Community manager", "#3fbf7f"},
                 {"Corvid", std::nullopt, "mod", "Moderator", "Forum moderator", "#8a8f98"}};
    tab.is_owned = summary_of(r, *n).is_owned;
    return dev_answer(tab);
  });
  s.add("POST", "/api/forum/events/{}/signup", [](DevRequest& r) {
    const bool joined = toggle(r, mine(r, "events"), r.params.at(0));
    return dev_answer(ForumEventSignupResult{joined, 41 + (joined ? 1 : 0)});
  });
  s.add("POST", "/api/forum/lfg/{}/join", [](DevRequest& r) {
    const bool joined = toggle(r, mine(r, "lfg"), r.params.at(0));
    return dev_answer(ForumLfgJoinResult{joined, joined ? 3 : 2, joined ? "3/4" : "2/4"});
  });

  s.add("GET", "/api/forum/game/{}/creations", [](DevRequest& r) {
    auto n = game_param(r);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    return dev_answer(creations_of(r, *n));
  });
  s.add("POST", "/api/forum/game/{}/creations", [](DevRequest& r) {
    auto n = game_param(r);
    auto body = dev_read_body<CreateCreationBody>(r);
    if (!n || !body) return dev_error(400, "FST_ERR_VALIDATION");
    json::Array& kept = list_in(object_in(forum_state(r), "creations"), std::to_string(*n));
    // The card for number 0 supplies the fields the body lacks, among them the category colour,
    // which therefore stays that of a capture whatever category is sent.
    ForumCreationSummary c = creation_card(r, *n, 0);
    c.id = fmt::format("creation-{}-u{}", *n, kept.size());
    c.title = body->title;
    c.image_url = body->image_url;
    c.category = body->category;
    c.category_label = body->category;
    c.author = r.user->name;
    // Clears the template's 4, 2 and 1, which would otherwise be stored as reactions nobody gave.
    c.like_count = c.fire_count = c.star_count = 0;
    kept.push_back(json::build_value(c));
    r.service.save();
    return dev_answer(ForumCreateCreationResult{c.id});
  });
  s.add("GET", "/api/forum/creations/{}", [](DevRequest& r) {
    auto n = game_of(r.params.at(0), "creation");
    if (!n) return dev_error(404, "CREATION_NOT_FOUND");
    // Goes through creations_of so that the counts already include the reader's reaction and match
    // the list.
    for (const auto& c : creations_of(r, *n)) {
      if (c.id != r.params.at(0)) continue;
      const json::Value* my = mine(r, "reactions").find(c.id);
      ForumCreationDetail d{
          c.id,     game_id(r, *n),  c.title,      c.image_url,  c.category,   c.category_label, c.category_color,
          c.author, c.author_avatar, c.like_count, c.fire_count, c.star_count, std::nullopt,     comments_of(r, c.id)};
      // The reaction was passed as empty in the positional list above; a missing or withdrawn one
      // leaves it so.
      if (my && my->is_string()) d.my_reaction = my->as_string();
      return dev_answer(d);
    }
    return dev_error(404, "CREATION_NOT_FOUND");
  });
  s.add("POST", "/api/forum/creations/{}/react", [](DevRequest& r) {
    auto body = dev_read_body<CreationReactBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    json::Value& reactions = mine(r, "reactions");
    const json::Value* now = reactions.find(r.params.at(0));
    ForumReactCreationResult out;
    // Sending the same type again withdraws the reaction, and another type replaces it, so a user
    // has at most one per creation. After "like" and then "fire" only "fire" counts; a second
    // "fire" leaves none.
    if (now && now->is_string() && now->as_string() == body->type) {
      reactions[r.params.at(0)] = json::Value(nullptr);
    } else {
      reactions[r.params.at(0)] = json::Value(body->type);
      // Filled only when a reaction stands, so an answer without one tells the client that it was
      // withdrawn.
      out.reaction = body->type;
    }
    r.service.save();
    return dev_answer(out);
  });
  s.add("POST", "/api/forum/creations/{}/comments", [](DevRequest& r) {
    auto body = dev_read_body<news::AddNewsCommentBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    // Keyed by the full creation id, the same key that comments_of and count_reactions read, so
    // the new comment shows up in the list and in the count.
    json::Array& kept = list_in(object_in(forum_state(r), "comments"), r.params.at(0));
    ForumCreationComment c{fmt::format("{}-u{}", r.params.at(0), kept.size()), r.user->name, std::nullopt,
                           body->content, "just now"};
    kept.push_back(json::build_value(c));
    r.service.save();
    return dev_answer(c);
  });
}

// ---- guides ----

using guides::Guide;
using guides::GuideBlock;

// The kind goes into t; callers then fill in only the fields that kind uses and leave the others
// as they are by default.
GuideBlock block(std::string t) {
  GuideBlock b;
  b.t = std::move(t);
  return b;
}

// The first guide of a game holds one block of every kind the reader shows.
std::vector<guides::GuideSection> every_block_kind(DevRequest& r, int n) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  std::vector<GuideBlock> first, second;
  GuideBlock p = block("p");
  p.text = "This guide takes you from the first camp to the final boss. **Read the tips** before you start.";
  first.push_back(p);
  GuideBlock h3 = block("h3");
  h3.text = "Before you start";
  first.push_back(h3);
  GuideBlock steps = block("steps");
  steps.items = std::vector<std::string>{"Talk to the guide at camp", "Pick up the lantern", "Head north"};
  first.push_back(steps);
  GuideBlock list = block("list");
  list.items = std::vector<std::string>{"Healing herbs", "Rope", "A spare torch"};
  first.push_back(list);
  // The four callout kinds share one body and differ in title: "Tip", "Careful", and "Good to
  // know" for both info and key.
  for (const char* kind : {"tip", "warn", "info", "key"}) {
    GuideBlock c = block(kind);
    c.title = std::string(kind) == "tip" ? "Tip" : std::string(kind) == "warn" ? "Careful" : "Good to know";
    c.text = "Save before every boss door.";
    first.push_back(c);
  }
  GuideBlock spoiler = block("spoiler");
  spoiler.title = "Ending";
  spoiler.text = "The guide was the boss all along.";
  first.push_back(spoiler);
  GuideBlock gallery = block("gallery");
  // One picture with a caption and one without, so a reader of the guide meets both cases.
  gallery.images = std::vector<guides::GuideImage>{{g.main_image, std::string("The first camp")}, {g.main_image, {}}};
  gallery.caption = "Camp at dawn";
  second.push_back(gallery);
  GuideBlock video = block("video");
  video.provider = "youtube";
  video.videoId = std::string(kVideo);
  video.caption = "The route in one run";
  second.push_back(video);
  GuideBlock table = block("table");
  table.head = std::vector<std::string>{"Boss", "Weakness"};
  table.rows = std::vector<std::vector<std::string>>{{"Warden", "Fire"}, {"Hollow king", "Light"}};
  second.push_back(table);
  GuideBlock keys = block("keys");
  keys.title = "Controls";
  keys.binds = std::vector<guides::GuideKeybind>{{{"Shift", "Space"}, "Dodge roll"}, {{"F"}, "Light the lantern"}};
  second.push_back(keys);
  GuideBlock checklist = block("checklist");
  checklist.title = "Collectibles";
  checklist.items = std::vector<std::string>{"Old map", "Silver key", "Feather"};
  second.push_back(checklist);
  GuideBlock figure = block("figure");
  figure.seed = "camp";
  figure.caption = "An older screenshot";
  second.push_back(figure);
  return {{"getting-started", "Getting started", first}, {"the-route", "The route", second}};
}

// Number 0 is the featured walkthrough with every block kind, number 1 a short list of tips. The
// formulas give 120 and 80 votes, 5400 and 3300 views, and ages of 2 and 7 days.
Guide seed_guide(DevRequest& r, int n, int k) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  Guide out;
  out.id = fmt::format("guide-{}-{}", n, k);
  out.featured = k == 0;
  out.category = k == 0 ? "Walkthrough" : "Tips & tricks";
  out.difficulty = k == 0 ? "Medium" : "Easy";
  // posts_of writes the walkthrough's title out again as a link label, so a change here has to be
  // repeated there.
  out.title = k == 0 ? fmt::format("{}: the complete walkthrough", g.title) : "Ten tips for your first hours";
  out.author = k == 0 ? "Studio team" : "Marlow";
  out.authorIsDev = k == 0;
  out.cover = g.main_image;
  out.rating = k == 0 ? 4.7f : 4.2f;
  out.votes = 120 - k * 40;
  out.views = 5400 - k * 2100;
  out.readTime = k == 0 ? 18 : 6;
  out.updated = fmt::format("{} days ago", 2 + k * 5);
  out.writingVersion = "1.4";
  out.summary = k == 0 ? "Every region, boss and collectible, in order." : "What we wish we had known.";
  // The tips guide needs a block with items inside a braced list, so a lambda builds it and is
  // called on the spot.
  out.sections = k == 0 ? every_block_kind(r, n)
                        : std::vector<guides::GuideSection>{
                              {"tips", "Tips", {[] {
                                 GuideBlock b = block("list");
                                 b.items = std::vector<std::string>{"Sprint is free outside combat", "Sell junk early"};
                                 return b;
                               }()}}};
  out.status = "published";
  return out;
}

json::Value& guide_state(DevRequest& r) { return r.service.section("guides"); }
// Unlike mine, this also works for a request without a user, whose marks then go under the common
// key "open".
json::Value& my_guides(DevRequest& r, const char* what) {
  return object_in(object_in(guide_state(r), r.user ? r.user->user_id : "open"), what);
}

// The user's marks on a guide.
void mark(DevRequest& r, Guide& g) {
  // Marks belong to the reader, so they are set on a copy just before it is sent. The helpful vote
  // has three states: yes, no and none, where a missing entry and a stored null both mean none.
  g.saved = flag(my_guides(r, "saved"), g.id);
  const json::Value* vote = my_guides(r, "helpful").find(g.id);
  g.helpful = vote && vote->is_bool() ? std::optional<bool>(vote->as_bool()) : std::nullopt;
}

// Guide id to whole guide, for all users together. Which game and which author it belongs to is
// kept beside it in "games" and "authors", under the same id.
json::Value& authored(DevRequest& r) { return object_in(guide_state(r), "authored"); }

// A missing guide and one that no longer parses give the same empty result, so callers answer 404
// for both.
std::optional<Guide> authored_guide(DevRequest& r, const std::string& id) {
  const json::Value* v = authored(r).find(id);
  if (!v) return std::nullopt;
  auto g = json::from_value<Guide>(*v);
  if (!g.ok()) return std::nullopt;
  return *g;
}

// Kept guides are tried first, then the two seeded ones. Comparing the full id matters because
// game_of looks only at the game's number: "guide-5-7" is in game 5 but is no guide.
std::optional<Guide> find_guide(DevRequest& r, const std::string& id) {
  if (auto g = authored_guide(r, id)) return g;
  auto n = game_of(id, "guide");
  if (!n) return std::nullopt;
  for (int k = 0; k < 2; ++k)
    if (fmt::format("guide-{}-{}", *n, k) == id) return seed_guide(r, *n, k);
  return std::nullopt;
}

FakeReply keep_authored(DevRequest& r, Guide g) {
  // The guide is stored before isMine and the marks are set, because those are true only for the
  // user who asks and must not end up in the shared copy.
  authored(r)[g.id] = json::build_value(g);
  r.service.save();
  g.isMine = true;
  mark(r, g);
  return dev_answer(g);
}

void add_guide_endpoints(DevService& s) {
  s.add("GET", "/api/library/me/{}/guides", [](DevRequest& r) {
    auto n = game_param(r);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    std::vector<Guide> out;
    const std::string game = game_id(r, *n);
    // Goes through the kept guides of every game, so each one has to be matched with this game's
    // id through the "games" entry made at creation.
    for (const auto& [id, v] : authored(r).as_object()) {
      auto g = json::from_value<Guide>(v);
      const json::Value* of = object_in(guide_state(r), "games").find(id);
      if (!g.ok() || !of || !of->is_string() || of->as_string() != game) continue;
      // The first lookup guards the second: a guide without an author entry counts as somebody
      // else's and is not dereferenced.
      g->isMine = object_in(guide_state(r), "authors").find(id) &&
                  object_in(guide_state(r), "authors").find(id)->as_string() == r.user->user_id;
      // Drafts are listed for their author alone; other users see a guide once it is published.
      if (g->status != "published" && !g->isMine) continue;
      out.push_back(*g);
    }
    for (int k = 0; k < 2; ++k) out.push_back(seed_guide(r, *n, k));
    for (auto& g : out) mark(r, g);
    return dev_answer(out);
  });
  s.add(
      "GET", "/api/guides/popular",
      [](DevRequest& r) {
        // The clamp keeps the loop between 1 and 20 rounds, so a limit of 0 still gives one guide
        // and 100 gives twenty.
        const int limit = std::clamp(dev_int_param(r.http, "limit", 3), 1, 20);
        guides::PopularGuidesResponse out;
        for (int i = 0; i < limit; ++i) {
          // Steps of five spread the picks over the catalogue and wrap at its end, while i % 2
          // alternates walkthrough and tips: i = 2 takes the walkthrough of game 10 % kSeedGames.
          const int n = (i * 5) % kSeedGames;
          const Guide g = seed_guide(r, n, i % 2);
          out.guides.push_back(
              {g.id, g.title, g.author, 900 - i * 70, game_id(r, n), seed_game(r.seed, n, r.origin).title});
        }
        return dev_answer(out);
      },
      DevAccess::Open);
  s.add("GET", "/api/guides/{}/detail", [](DevRequest& r) {
    auto g = find_guide(r, r.params.at(0));
    if (!g) return dev_error(404, "GUIDE_NOT_FOUND");
    return dev_answer(guides::GuideDetail{g->id, g->sections});
  });
  s.add("PUT", "/api/guides/{}/saved", [](DevRequest& r) {
    auto body = dev_read_body<guides::SavedBody>(r);
    // The guide is looked up before anything is written, so an unknown id leaves no mark behind. A
    // body that cannot be read gets the same 404.
    if (!body || !find_guide(r, r.params.at(0))) return dev_error(404, "GUIDE_NOT_FOUND");
    my_guides(r, "saved")[r.params.at(0)] = json::Value(body->saved);
    r.service.save();
    Guide g = *find_guide(r, r.params.at(0));
    // Reads the marks back from the section, so the answer shows the new saved state together with
    // an earlier helpful vote.
    mark(r, g);
    return dev_answer(guides::GuideUserState{g.id, g.saved, g.helpful});
  });
  s.add("PUT", "/api/guides/{}/helpful", [](DevRequest& r) {
    auto body = dev_read_body<guides::HelpfulBody>(r);
    if (!body || !find_guide(r, r.params.at(0))) return dev_error(404, "GUIDE_NOT_FOUND");
    // A body without a value withdraws the vote: null is stored, and mark reads that as no vote.
    my_guides(r, "helpful")[r.params.at(0)] = body->helpful ? json::Value(*body->helpful) : json::Value(nullptr);
    r.service.save();
    Guide g = *find_guide(r, r.params.at(0));
    mark(r, g);
    return dev_answer(guides::GuideUserState{g.id, g.saved, g.helpful});
  });
  s.add("POST", "/api/guides/{}/view", [](DevRequest& r) {
    auto g = find_guide(r, r.params.at(0));
    if (!g) return dev_error(404, "GUIDE_NOT_FOUND");
    // The raised number is only in the answer; nothing is stored, so the seeded walkthrough gives
    // 5401 on each call.
    return dev_answer(guides::GuideViewResult{g->id, g->views + 1});
  });

  // Writing: the user's own guides, kept whole.
  s.add("POST", "/api/guides", [](DevRequest& r) {
    auto input = dev_read_body<guides::CreateGuideInput>(r);
    if (!input) return dev_error(400, "FST_ERR_VALIDATION");
    // The game comes from the body here, not from the path, so game_param cannot be used.
    auto n = seed_game_number(r.seed, input->game_id);
    if (!n) return dev_error(404, "GAME_NOT_FOUND");
    Guide g;
    g.id = fmt::format("guide-{}-u{}", *n, authored(r).as_object().size());
    g.category = input->category;
    g.difficulty = input->difficulty;
    g.title = input->title;
    g.author = r.user->name;
    g.cover = "draft";
    g.readTime = 1;
    g.updated = "just now";
    g.writingVersion = input->version_label.value_or("");
    g.summary = input->summary.value_or("");
    g.status = "draft";
    // Both entries are made before keep_authored, whose single save then writes them with the
    // guide. Without the "games" entry the list would skip the guide, and without the author its
    // draft would be shown to nobody.
    object_in(guide_state(r), "games")[g.id] = json::Value(input->game_id);
    object_in(guide_state(r), "authors")[g.id] = json::Value(r.user->user_id);
    return keep_authored(r, std::move(g));
  });
  s.add("GET", "/api/guides/{}/edit", [](DevRequest& r) {
    // Looks among the kept guides only, so a seeded guide gives 404 here and in the other writing
    // routes.
    auto g = authored_guide(r, r.params.at(0));
    if (!g) return dev_error(404, "GUIDE_NOT_FOUND");
    return keep_authored(r, *g);
  });
  s.add("PATCH", "/api/guides/{}", [](DevRequest& r) {
    auto g = authored_guide(r, r.params.at(0));
    auto input = dev_read_body<guides::UpdateGuideInput>(r);
    if (!g) return dev_error(404, "GUIDE_NOT_FOUND");
    if (!input) return dev_error(400, "FST_ERR_VALIDATION");
    // Only fields present in the body change; an absent one keeps its stored value, and an empty
    // text counts as present.
    if (input->title) g->title = *input->title;
    if (input->category) g->category = *input->category;
    if (input->difficulty) g->difficulty = *input->difficulty;
    if (input->summary) g->summary = *input->summary;
    if (input->version_label) g->writingVersion = *input->version_label;
    if (input->cover_image) g->cover = *input->cover_image;
    if (input->sections) {
      // The sections are replaced as a whole, not merged, so the client has to send all of them.
      g->sections = *input->sections;
      std::size_t words = 0;
      // The reading time is an estimate of 20 words a block at 200 words a minute, and at least 1:
      // 50 blocks make 1000 words and 5 minutes, 12 blocks make 240 words and 1 minute.
      for (const auto& section : g->sections) words += 20 * section.blocks.size();
      g->readTime = static_cast<std::int32_t>(std::max<std::size_t>(1, words / 200));
    }
    g->updated = "just now";
    return keep_authored(r, *g);
  });
  for (const char* verb : {"publish", "unpublish"}) {
    const bool publish = std::string_view(verb) == "publish";
    // The doubled braces come out of fmt::format as a literal {}, giving "/api/guides/{}/publish".
    // The flag is captured by value because the handler runs long after this loop has ended.
    s.add("POST", fmt::format("/api/guides/{{}}/{}", verb), [publish](DevRequest& r) {
      auto g = authored_guide(r, r.params.at(0));
      if (!g) return dev_error(404, "GUIDE_NOT_FOUND");
      g->status = publish ? "published" : "draft";
      return keep_authored(r, *g);
    });
  }
  s.add("DELETE", "/api/guides/{}", [](DevRequest& r) {
    if (!authored_guide(r, r.params.at(0))) return dev_error(404, "GUIDE_NOT_FOUND");
    // Lists and lookups start from "authored", so the guide is gone from both once this entry is
    // erased.
    authored(r).as_object().erase(r.params.at(0));
    r.service.save();
    return dev_answer(guides::GuideDeleted{r.params.at(0)});
  });
  s.add("POST", "/api/guides/{}/images", [](DevRequest& r) {
    auto body = dev_read_body<guides::GuideImageBody>(r);
    if (!body || !authored_guide(r, r.params.at(0))) return dev_error(404, "GUIDE_NOT_FOUND");
    // The data is decoded only to check it, so what gets stored can be decoded again later. The
    // rfind from position 0 is a test for the prefix "image/".
    if (!base64_decode(body->data) || body->content_type.rfind("image/", 0) != 0)
      return dev_error(400, "FST_ERR_VALIDATION");
    json::Value& images = object_in(guide_state(r), "images");
    // The count runs over the images of all guides, and none is ever removed, so each upload gets
    // a new number; the first one of all might be "guide-5-u0-0".
    const std::string key = fmt::format("{}-{}", r.params.at(0), images.as_object().size());
    json::Value& kept = images[key];
    kept = json::Value(json::Object{});
    kept["type"] = json::Value(body->content_type);
    // Kept as the base64 text that was sent, because the section is JSON; the media route decodes
    // it for each request.
    kept["data"] = json::Value(body->data);
    r.service.save();
    return dev_answer(guides::GuideImageUpload{key, r.origin + "/media/guide-images/" + key});
  });
  s.add(
      "GET", "/media/guide-images/{}",
      [](DevRequest& r) {
        const json::Value* kept = object_in(guide_state(r), "images").find(r.params.at(0));
        if (!kept || !kept->is_object()) return dev_error(404, "not_found");
        const json::Value* data = kept->find("data");
        const json::Value* type = kept->find("type");
        // Both fields have to be strings before they are read as such; an incomplete entry answers
        // 404 like a missing one.
        if (!data || !type || !data->is_string() || !type->is_string()) return dev_error(404, "not_found");
        auto bytes = base64_decode(data->as_string());
        if (!bytes) return dev_error(404, "not_found");
        // The type stored at upload goes back out as the content type, and the bytes are copied
        // into a string by range, so zero bytes in the image survive.
        return FakeReply::text(200, std::string(bytes->begin(), bytes->end()), type->as_string());
      },
      DevAccess::Open);
}

}  // namespace forum_guides

// The way in from outside the inner namespace. The two groups of routes use separate sections,
// "forum" and "guides", and share only the helpers above.
void add_forum_guides_endpoints(DevService& service) {
  forum_guides::add_forum_endpoints(service);
  forum_guides::add_guide_endpoints(service);
}

}  // namespace pq::testing
