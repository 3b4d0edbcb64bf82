// The sync pass and what surrounds it: the ranking endpoint's one sender
// with its back-off and pacing, the ranking entry of a subject, the batches
// of save profiles, the owned games with their cache fallback, the pass
// itself against the development service, the offline queue's replay, the
// play time of a launched game and the pull after a cloud-save event.
#include "save_sync/sync_pass/sync_pass.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/log.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "framework/store.hpp"
#include "game_folders/folder_index.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/detection/folder_search.hpp"
#include "save_sync/detection/ranking.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/external/set_folder.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "support/file_tree.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace pq::save_sync {
namespace {

// The context's candidates in their order without the rejected folders; the
// first is the best.
DetectedCandidates in_order_chooser(const ChooserInput& input) {
  // Level and restore_safe are copied from the first candidate that survives the rejections. With
  // candidates A and B and A rejected, the result carries B's path, level and restore_safe; with
  // both rejected it stays default-constructed and its candidate list is empty.
  DetectedCandidates out;
  for (const auto& candidate : input.context.folder_candidates) {
    const bool rejected = std::any_of(input.rejected.begin(), input.rejected.end(),
                                      [&](const auto& folder) { return same_folder(folder, candidate.path); });
    if (!rejected) out.candidates.push_back(candidate);
  }
  if (!out.candidates.empty()) {
    const auto& best = out.candidates.front();
    out.best = best.path;
    out.level = best.level;
    out.restore_safe = best.restore_safe;
  }
  return out;
}

namespace fs = std::filesystem;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using testing::slurp;
using testing::TempDir;

// Lets a test call a coroutine like a plain function, so the checks after the call can read its
// result and what it left in the cache, the state and the backend's request log.
template <class T>
T run(rt::Runtime& runtime, rt::Task<T> task) {
  return testing::run_task(runtime, std::move(task));
}

// The two templates are the same for every subject, which lets a scripted answer score
// "<home>/A/saves" for whichever entries a request holds.
RankSubjectEntry entry_of(std::string subject) {
  RankSubjectEntry e;
  e.subject = std::move(subject);
  e.candidates = {{"<home>/A/saves", 1, {}, "today", false, false}, {"<home>/B/saves", 1, {}, "today", false, false}};
  return e;
}

// A body that does not decode gives an empty list, so a comparison with the expected subjects
// fails instead of the helper crashing.
std::vector<std::string> subjects_sent(const pq::testing::RecordedRequest& request) {
  auto body = json::from_text<RankCandidatesBody>(request.body);
  std::vector<std::string> out;
  if (body.ok())
    for (const auto& e : body->subjects) out.push_back(e.subject);
  return out;
}

// Seconds from now until the deadline (negative: passed or unset).
std::int64_t seconds_left(const BackoffDeadline& deadline) {
  // The cast drops fractions, so a deadline set 600 seconds ahead reads as 599 a moment later. The
  // tests therefore accept values up to two seconds below the nominal wait. An unset deadline
  // gives -1.
  auto at = deadline.deadline();
  if (!at) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(*at - BackoffDeadline::Clock::now()).count();
}

// A session against a fake backend, its cache and its state.
class AgainstFakeBackend : public ::testing::Test {
 protected:
  // The log goes to a file in the test's own folder, because many tests check which lines were or
  // were not written. The cache is opened for the account "acc", the same one the session names.
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"});
    auto c = cache_db::prepare_local_cache(dir / "cache", "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    cache = *c;
  }
  // This runs before the members are destroyed, so logging ends while the folder that holds the
  // log still exists.
  void TearDown() override { log::shutdown(); }
  std::string log_text() { return slurp(dir / "logs" / "pylora.log"); }
  // Stores a row with nothing but a subject and a state, for tests that need an existing row to be
  // updated or deleted.
  void store_row(const std::string& subject) {
    SaveState row;
    row.subject = subject;
    row.state = "never";
    ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  }

  // The order of these members matters: the session's address is built from the backend's origin,
  // so the backend has to exist first. The runtime comes last and is therefore destroyed first,
  // before the state and the cache that its tasks use.
  TempDir dir;
  FakeBackend backend;
  testing::ScriptedSession session{"token", "acc", backend.origin() + "/api"};
  cache_db::LocalCache cache;
  SaveSyncState state;
  rt::Runtime runtime;
};

// ---------------------------------------------------------------------------
// The reconcile loop's rhythm: the wait before a pass starts only once the
// pass before it has ended.

TEST(ReconcileLoop, AFirstPassAfter30SecondsThenOne900SecondsAfterEachPass) {
  SaveSyncState state;
  state.cloud_saves.set(true);
  std::vector<std::string> steps;
  auto engine = std::make_shared<SaveEngine>();
  engine->state = &state;
  // The failing cache ends each pass right at its start. What remains in the list is the order of
  // waits and passes, which is all this test compares.
  engine->open_cache = [&steps]() -> Result<cache_db::LocalCache> {
    steps.push_back("pass");
    return err("Not authenticated");
  };
  auto loops = std::make_shared<SaveLoops>();
  loops->engine = engine;
  auto* seen = &steps;
  // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's frame.
  // Storing it in the loops object keeps the captured pointer valid while the loop awaits the
  // wait.
  loops->sleep = [seen](std::chrono::milliseconds d) -> rt::Task<void> {
    seen->push_back("wait " + std::to_string(d.count() / 1000) + " s");
    // The exception is the way out of the loop. It is thrown after the fifth step has been
    // recorded, so the list ends with the second 900 second wait, and block_on passes the
    // exception on to the check below.
    if (seen->size() >= 5) throw std::runtime_error("enough");
    co_return;
  };
  rt::Runtime runtime;
  EXPECT_THROW(runtime.block_on(run_save_sync_reconcile_loop(loops)), std::runtime_error);
  EXPECT_EQ(steps, (std::vector<std::string>{"wait 30 s", "pass", "wait 900 s", "pass", "wait 900 s"}));
}

// ---------------------------------------------------------------------------
// The ranking sender

using RankingSender = AgainstFakeBackend;

TEST_F(RankingSender, NothingToRankSendsNothingAndAPacedSecondCallStaysQuiet) {
  // An empty list returns before either deadline is touched, so a call with nothing to do does not
  // use up the pacing for a later call that has work.
  EXPECT_FALSE(run(runtime, rank_save_folders(session, state, {})));
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_FALSE(state.rank_pass_throttle.deadline());
  EXPECT_FALSE(state.rank_server_backoff.deadline());

  // The first unforced call fails; the pacing moved before it went out, so a
  // second call right after sends nothing and logs nothing.
  backend.push(FakeReply::json(500, R"({"code":"boom"})"));
  EXPECT_FALSE(run(runtime, rank_save_folders(session, state, {entry_of("pylora:a")})));
  // The pacing is about ten minutes and starts with the attempt, not with its success: the request
  // above was answered with a 500 and the next unforced call still has to wait.
  EXPECT_GE(seconds_left(state.rank_pass_throttle), 598);
  EXPECT_FALSE(state.rank_server_backoff.deadline()) << "a 500 sets no server back-off";
  EXPECT_FALSE(run(runtime, rank_save_folders(session, state, {entry_of("pylora:a")})));
  EXPECT_EQ(backend.request_count(), 1u);

  // A forced run is not paced.
  backend.push(FakeReply::json(200, R"({"engine":"m1","subjects":[]})"));
  // The last argument forces the run past the pacing deadline that is still ahead at this point.
  // The server's back-off is a separate deadline, which force does not skip.
  auto forced = run(runtime, rank_save_folders(session, state, {entry_of("pylora:a")}, true));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->engine, "m1");
  EXPECT_EQ(backend.request_count(), 2u);
  EXPECT_EQ(backend.requests().at(1).path(), "/api/cloud-saves/candidates/rank");
}

TEST_F(RankingSender, RefusalsSetTheServerBackOff) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::int64_t low, high;  // seconds left afterwards
  };
  // The bounds follow the wait each answer sets: the 120 seconds named in the body, 900 seconds
  // for a 429 that names none, and 21600 seconds (six hours) for a 404. An unknown-subject answer
  // without a name leaves nothing to drop from the list, so it counts as a plain 404. Bounds of -1
  // mean that no deadline is set.
  const Case cases[] = {
      {"429 with its wait", FakeReply::json(429, R"({"code":"slow_down","retry_after_seconds":120})"), 118, 120},
      {"429 without a wait", FakeReply::json(429, R"({"code":"slow_down"})"), 898, 900},
      {"404 of another code", FakeReply::json(404, R"({"code":"gone"})"), 21598, 21600},
      {"404 unknown subject without a name", FakeReply::json(404, R"({"code":"subject_not_found"})"), 21598, 21600},
      {"503", FakeReply::json(503, "down"), -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The back-off is kept in the state, so each row needs its own; with a shared one the first
    // 429 would block the requests of all later rows.
    SaveSyncState fresh;
    backend.push(c.reply);
    EXPECT_FALSE(run(runtime, rank_save_folders(session, fresh, {entry_of("pylora:a")}, true)));
    const auto left = seconds_left(fresh.rank_server_backoff);
    EXPECT_GE(left, c.low);
    EXPECT_LE(left, c.high);
    // The 503 row sets no back-off, so there is no silence to check for it.
    if (c.low < 0) continue;
    // While it holds, nothing goes out, forced or not, and it says why.
    const auto sent = backend.request_count();
    EXPECT_FALSE(run(runtime, rank_save_folders(session, fresh, {entry_of("pylora:a")}, true)));
    EXPECT_EQ(backend.request_count(), sent);
  }
  EXPECT_NE(log_text().find("[save_sync] save folder ranking skipped: the server asked to back off"),
            std::string::npos);
  EXPECT_NE(log_text().find("[save_sync] save folder ranking refused: API error 429"), std::string::npos);
}

TEST_F(RankingSender, UnknownSubjectsAreDroppedAndTheRestSentAgain) {
  auto unknown = [](const char* subject) {
    // The refusal names one subject in its body. That name is what tells the sender which entry to
    // take out before it asks again.
    return FakeReply::json(404, std::string(R"({"code":"subject_not_found","subject":")") + subject + "\"}");
  };
  backend.push(unknown("pylora:b"));
  backend.push(FakeReply::json(200, R"({"engine":"m1","subjects":[{"subject":"pylora:a","candidates":[]}]})"));
  // The call is unforced and still sends two requests. The pacing is checked for the call as a
  // whole, so repeating the request without the unknown subject is not held back by it.
  auto answer = run(
      runtime, rank_save_folders(session, state, {entry_of("pylora:a"), entry_of("pylora:b"), entry_of("pylora:c")}));
  ASSERT_TRUE(answer);
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request holds the remaining entries in their old order, without the named pylora:b.
  EXPECT_EQ(subjects_sent(requests[1]), (std::vector<std::string>{"pylora:a", "pylora:c"}));
  // A 404 that names an unknown subject is handled by dropping that subject and does not count as
  // a request to back off.
  EXPECT_FALSE(state.rank_server_backoff.deadline());

  // Every subject named in turn: the third empties the list and no fourth
  // request goes out.
  backend.clear_log();
  // The first call already moved the pacing in the shared state, so this unforced call would send
  // nothing with it.
  SaveSyncState fresh;
  backend.push(unknown("pylora:a"));
  backend.push(unknown("pylora:b"));
  backend.push(unknown("pylora:c"));
  EXPECT_FALSE(run(
      runtime, rank_save_folders(session, fresh, {entry_of("pylora:a"), entry_of("pylora:b"), entry_of("pylora:c")})));
  EXPECT_EQ(backend.request_count(), 3u);
  EXPECT_FALSE(fresh.rank_server_backoff.deadline());
  EXPECT_NE(log_text().find("[save_sync] save folder ranking gave up on unknown subjects: API error 404"),
            std::string::npos);
}

TEST_F(RankingSender, OfflineLogsNothingButStaysPaced) {
  // Nothing listens on the unused port, so the connection itself fails and no HTTP status ever
  // arrives.
  testing::ScriptedSession away{"token", "acc",
                                "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api"};
  EXPECT_FALSE(run(runtime, rank_save_folders(away, state, {entry_of("pylora:a")})));
  EXPECT_FALSE(state.rank_server_backoff.deadline());
  // The pacing moves although the server was not reached, so an unforced call soon afterwards does
  // not try again.
  EXPECT_GE(seconds_left(state.rank_pass_throttle), 598);
  EXPECT_EQ(log_text().find("ranking"), std::string::npos);
}

// The pass's ranking step: chunks of 25, stopping at the first refusal; the
// stored scores of earlier chunks stay.
TEST_F(RankingSender, ForcedWorkIsSentInChunksAndStopsAtTheFirstRefusal) {
  std::vector<RankWorkItem> items;
  // 60 items make chunks of 25, 25 and 10. The subjects run from pylora:100 to pylora:159, which
  // puts pylora:100 in the first chunk and pylora:130 in the second.
  for (int i = 0; i < 60; ++i) {
    RankWorkItem item;
    item.subject = "pylora:" + std::to_string(100 + i);
    item.entry.entry = entry_of(item.subject);
    item.entry.folders_by_template = {{"<home>/A/saves", dir / "A" / "saves"}};
    items.push_back(std::move(item));
    // The subject is read from the stored item because the local one has just been moved from. The
    // row must exist for the scores of its subject to be checked in the cache afterwards.
    store_row(items.back().subject);
  }
  // The handler shares ownership of the counter, since the backend keeps the handler beyond this
  // block, and the count is atomic so that it may be raised from another thread.
  auto count = std::make_shared<std::atomic<int>>(0);
  backend.set_handler([count](const pq::testing::RecordedRequest& r) {
    // The second request is refused and the others would be answered, so a third request could
    // only come from a sender that goes on after a refusal.
    if (++*count == 2) return FakeReply::json(500, "down");
    auto body = json::from_text<RankCandidatesBody>(r.body);
    RankResponse answer;
    answer.engine = "m1";
    for (const auto& e : body->subjects) answer.subjects.push_back({e.subject, {{"<home>/A/saves", 0.75}}});
    return FakeReply::json(200, json::to_text(answer));
  });
  const RankStep step{&session, &state, nullptr, in_order_chooser};
  const std::map<std::string, CloudSaveSummary> cloud;
  // The last argument makes the run forced, which is what lets a second chunk follow the first.
  run(runtime, rank_work_list(step, cache, cloud, items, true));
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u) << "the third chunk is not sent after the second failed";
  EXPECT_EQ(subjects_sent(requests[0]).size(), 25u);
  EXPECT_EQ(subjects_sent(requests[1]).size(), 25u);
  EXPECT_FALSE(state.rank_pass_throttle.deadline()) << "a forced run does not move the pacing";
  auto first = cache_db::load_save_state(cache, "pylora:100");
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ((*first)->rank_model, "m1");
  auto scores = parse_rank_scores((*first)->rank_scores, (*first)->rank_model);
  ASSERT_TRUE(scores);
  // The answer scores the template "<home>/A/saves", but the row stores the score under the real
  // folder. The translation goes through the folders_by_template map that was filled with the
  // item.
  EXPECT_FLOAT_EQ(scores->scores.at(dir / "A" / "saves"), 0.75f);
  auto later = cache_db::load_save_state(cache, "pylora:130");
  ASSERT_TRUE(later.ok() && *later);
  // pylora:130 was in the refused chunk, so its row exists but names no model.
  EXPECT_FALSE((*later)->rank_model);

  // Unforced: one request of the first 25 items only.
  backend.clear_log();
  // The scripted handler is taken out so that the single reply pushed next answers the request.
  backend.set_handler({});
  backend.push(FakeReply::json(200, R"({"engine":"m2","subjects":[]})"));
  // A new state has neither pacing nor back-off, so the unforced run is allowed its one request.
  SaveSyncState fresh;
  const RankStep unforced{&session, &fresh, nullptr, in_order_chooser};
  run(runtime, rank_work_list(unforced, cache, cloud, items, false));
  ASSERT_EQ(backend.request_count(), 1u);
  EXPECT_EQ(subjects_sent(backend.requests().at(0)).size(), 25u);
}

// ---------------------------------------------------------------------------
// The ranking entry of one subject

TEST(RankEntry, OnlyUnconfirmedLevelFourSubjectsWithTwoTemplatesAndNotTooSoon) {
  SaveDetectionContext context;
  context.templates.install = fs::path("/games/quest");
  // The values are picked to pass through the limits of the request: 2,000,000 files is above the
  // cap of 1,000,000, and the extensions mix a plain one, an upper-case one, one with a dot inside
  // and one with a count of 0.
  auto candidate = [](fs::path path, std::uint8_t level) {
    records::SavePathCandidate c;
    c.path = std::move(path);
    c.level = level;
    c.files = 2'000'000;
    c.extensions = {{"sav", 3}, {"SAV", 2}, {"x.y", 1}, {"dat", 0}};
    return c;
  };
  // Three candidates give two templates, because the saves folder is listed twice. Two different
  // templates are enough for a request.
  const std::vector<records::SavePathCandidate> two = {
      candidate("/games/quest/saves", 4), candidate("/games/quest/profile", 4), candidate("/games/quest/saves", 4)};
  // The time is passed in and fixed, so the ages in the table of waits below are exact and do not
  // depend on the clock.
  const UtcTime now{1'800'000'000, 0};
  const std::string subject = "pylora:q";
  auto input = [&](const std::vector<records::SavePathCandidate>& candidates) {
    return RankRequestInput{.subject = subject,
                            .context = context,
                            .confirmed = false,
                            .candidates = candidates,
                            .level = 4,
                            .rank_fingerprint = std::nullopt,
                            .last_ranked = std::nullopt,
                            .now = now,
                            .force = false};
  };
  auto built = build_rank_request(input(two));
  ASSERT_TRUE(built);
  ASSERT_EQ(built->entry.candidates.size(), 2u) << "a repeated template is sent once";
  // The entries come out in the order of their templates, profile before saves, although the saves
  // folder was given first.
  EXPECT_EQ(built->entry.candidates[0].path_template, "<install>/profile");
  EXPECT_EQ(built->entry.candidates[1].path_template, "<install>/saves");
  EXPECT_EQ(built->entry.candidates[0].file_count, 1'000'000u);
  // sav keeps its 3. SAV with 2 and x.y with 1 are added up under "other", which gives 3, and dat
  // with a count of 0 gets no key of its own.
  EXPECT_EQ(built->entry.candidates[0].extensions, (std::map<std::string, std::uint32_t>{{"other", 3}, {"sav", 3}}));
  EXPECT_EQ(built->entry.candidates[0].newest_age, "unknown");
  // The request carries only templates; this map, kept on the local side, leads from a template in
  // the answer back to the folder.
  EXPECT_EQ(built->folders_by_template.at("<install>/saves"), fs::path("/games/quest/saves"));
  // The fingerprint is computed from the finished entry, after capping and folding, so it
  // describes what was really sent.
  EXPECT_EQ(built->fingerprint, rank_subject_fingerprint(built->entry));

  auto confirmed = input(two);
  confirmed.confirmed = true;
  EXPECT_FALSE(build_rank_request(confirmed));
  auto level3 = input(two);
  level3.level = 3;
  EXPECT_FALSE(build_rank_request(level3));
  // There are two templates here, but only one of them at level 4. The level 3 candidate does not
  // count, which leaves too few to rank.
  const std::vector<records::SavePathCandidate> one = {candidate("/games/quest/saves", 4),
                                                       candidate("/games/quest/profile", 3)};
  EXPECT_FALSE(build_rank_request(input(one)));

  struct Wait {
    const char* name;
    bool same_fingerprint;
    std::int64_t ago;
    bool force;
    bool sent;
  };
  // An unchanged request is repeated after a wait that lies between 29 and 31 days, a changed one
  // after a wait between 11 and 13 hours. Force skips both, as the last row shows with the same
  // fingerprint after one hour.
  const Wait waits[] = {{"same, 29 days", true, 29 * 86400, false, false},
                        {"same, 31 days", true, 31 * 86400, false, true},
                        {"changed, 11 hours", false, 11 * 3600, false, false},
                        {"changed, 13 hours", false, 13 * 3600, false, true},
                        {"forced, 1 hour", true, 3600, true, true}};
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    auto in = input(two);
    // The fingerprint built above stands for an unchanged subject; any other text counts as
    // changed.
    in.rank_fingerprint = w.same_fingerprint ? built->fingerprint : std::string("other");
    in.last_ranked = UtcTime{now.secs - w.ago, 0};
    in.force = w.force;
    EXPECT_EQ(build_rank_request(in).has_value(), w.sent);
  }

  // The answer repeats "<install>/saves" and also names a template that was not sent. The unknown
  // one is dropped, and of the two scores for the known one the later wins, so 0.25 remains and
  // not 0.5.
  RankedSubject ranked{"pylora:q", {{"<install>/saves", 0.5}, {"<install>/elsewhere", 0.9}, {"<install>/saves", 0.25}}};
  auto scores = rank_scores_by_folder("m1", built->folders_by_template, ranked);
  EXPECT_EQ(scores.engine, "m1");
  EXPECT_EQ(scores.scores, (std::map<fs::path, float>{{"/games/quest/saves", 0.25f}}));
}

// ---------------------------------------------------------------------------
// Save profiles and owned games

using ProfilesAndOwned = AgainstFakeBackend;

TEST_F(ProfilesAndOwned, ProfilesGoInBatchesOf200AndAFailedBatchEndsTheAsking) {
  const std::string kProfileFields = R"("os":"windows","kind":"save","path_template":"<home>/Saves")";
  std::vector<std::string> subjects;
  // One subject more than a batch holds: the first request takes pylora:0 to pylora:199 and the
  // second only pylora:200, so its full target can be compared.
  for (int i = 0; i < 201; ++i) subjects.push_back("pylora:" + std::to_string(i));
  backend.route("GET", "/api/library/save-profiles", FakeReply::json(200, "{}"));
  // An empty list of subjects returns at once without a request, even though the route is ready to
  // answer.
  EXPECT_TRUE(run(runtime, fetch_save_profiles(session, {})).profiles.empty());
  EXPECT_EQ(backend.request_count(), 0u);
  run(runtime, fetch_save_profiles(session, subjects));
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Subjects travel in the query string, where the colon is percent-encoded as %3A.
  EXPECT_EQ(requests[1].target, "/api/library/save-profiles?os=windows&subjects=pylora%3A200");

  // Three batches, the second fails: only the first one's data, no third.
  backend.clear_log();
  // The list grows to 450 subjects, which would make batches of 200, 200 and 50.
  for (int i = 201; i < 450; ++i) subjects.push_back("pylora:" + std::to_string(i));
  // The answer holds three profiles, one of them without a subject. That one is not filed, which
  // leaves pylora:0 and pylora:999. It also lists pylora:1 twice with different portability.
  backend.push(FakeReply::json(200, R"({"profiles":[{"subject":"pylora:0",)" + kProfileFields +
                                        R"(},)"
                                        R"({"subject":"pylora:999",)" +
                                        kProfileFields + R"(},{)" + kProfileFields +
                                        R"(}],)"
                                        R"("subjects":[{"subject":"pylora:1","portability":"partial"},)"
                                        R"({"subject":"pylora:1","portability":"verified"}]})"));
  backend.push(FakeReply::json(500, "down"));
  // The refusal of the second batch is not returned as an error: the caller gets what the first
  // batch brought.
  auto got = run(runtime, fetch_save_profiles(session, subjects));
  EXPECT_EQ(backend.request_count(), 2u);
  EXPECT_EQ(got.profiles.size(), 2u) << "a profile for a subject outside the batch is filed under its subject";
  EXPECT_EQ(got.profiles.count("pylora:999"), 1u);
  EXPECT_EQ(got.portability.at("pylora:1").portability, "verified") << "the later entry wins";
  EXPECT_NE(log_text().find("[save_sync] save profiles unavailable: API error 500"), std::string::npos);
}

TEST_F(ProfilesAndOwned, OwnedGamesFallBackToTheCache) {
  auto open = [this]() -> Result<cache_db::LocalCache> { return cache; };
  // Offline with an empty cache: nothing asked, the reason logged.
  session.network().set_offline_mode(true);
  // Offline mode is checked before a request is built, so the backend sees nothing and the empty
  // cache is what leads to the logged reason.
  EXPECT_TRUE(run(runtime, owned_games_for_sync(session, open)).empty());
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_NE(log_text().find("[save_sync] library unavailable: Offline \u2014 no cached library on this device. "
                            "Connect once to sync."),
            std::string::npos);
  session.network().set_offline_mode(false);

  // Online: the backend's list, kept in the cache.
  records::OwnedGameShort game;
  game.id = random_uuid_v4();
  game.game.id = random_uuid_v4();
  game.game.title = "Quest";
  backend.push(FakeReply::json(200, json::to_text(std::vector<records::OwnedGameShort>{game})));
  auto fetched = run(runtime, owned_games_for_sync(session, open));
  ASSERT_EQ(fetched.size(), 1u);
  // The fetched list is written to the cache as part of the call. The fallbacks further down read
  // this copy.
  EXPECT_EQ(cache_db::load_owned_games_list(cache)->size(), 1u);

  // A list past the client's body cap (a library of tens of thousands of
  // games) is read whole all the same.
  api::ClientLimits small = session.backend().client().limits();
  // The cap is lowered to 16 KiB so that a list of 200 games is far beyond it; the assertion below
  // makes sure that the text is longer than 64 KiB.
  small.max_body_bytes = 16u << 10;
  session.backend().client().set_limits(small);
  // All 200 entries are copies of one game with one id. The returned list still has 200 entries,
  // while the cached list that the fallbacks read below holds a single game.
  std::vector<records::OwnedGameShort> many(200, game);
  const std::string long_list = json::to_text(many);
  ASSERT_GT(long_list.size(), 4 * small.max_body_bytes);
  backend.push(FakeReply::json(200, long_list));
  EXPECT_EQ(run(runtime, owned_games_for_sync(session, open)).size(), many.size());

  // A 500 with a cache: the cached list, still online.
  backend.push(FakeReply::json(500, "down"));
  EXPECT_EQ(run(runtime, owned_games_for_sync(session, open)).size(), 1u);
  // An error status is still an answer from the server, so it does not switch the network state to
  // offline. A connection that fails does, as the last case shows.
  EXPECT_FALSE(session.network().offline());

  // No answer at all with a cache: the cached list, and offline now.
  testing::ScriptedSession away{"token", "acc",
                                "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api"};
  EXPECT_EQ(run(runtime, owned_games_for_sync(away, open)).size(), 1u);
  EXPECT_TRUE(away.network().offline());
}

// ---------------------------------------------------------------------------
// The pass against the development service

class SyncPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"});
    // The tests act as the development service's first user; the owned games are looked up for the
    // same user.
    user = service.users().front();
    json::Value token(json::Object{});
    token["sub"] = json::Value(user.sub);
    token["exp"] = json::Value(static_cast<long long>(4'000'000'000LL));
    // The token is registered under the very text that the session sends, with the user's sub and
    // an expiry far ahead, so the service accepts the session's requests as this user's.
    service.section("access_tokens")["pass-token"] = std::move(token);
    auto c = cache_db::prepare_local_cache(dir / "cache", "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    cache = *c;
    pass = std::make_shared<SyncPass>();
    pass->session = &session;
    // The pass gets a chooser that keeps the given order, so the outcome does not depend on how
    // candidates are weighed.
    pass->chooser = in_order_chooser;
    pass->state = &state;
    pass->events = &events;
    pass->open_cache = [this]() -> Result<cache_db::LocalCache> { return cache; };
  }
  void TearDown() override { log::shutdown(); }
  // Gives the subject of the user's i-th owned game in the seed. An index beyond the list throws
  // and ends the test instead of yielding a wrong subject.
  std::string owned(int i) {
    auto numbers = testing::owned_game_numbers(service.seed(), user);
    return "pylora:" + testing::owned_game_id(service.seed(), user, numbers.at(std::size_t(i))).to_string();
  }
  // A failed read and a row that does not exist both come back as an empty optional.
  std::optional<SaveState> row(const std::string& subject) {
    auto r = cache_db::load_save_state(cache, subject);
    return r.ok() ? *r : std::nullopt;
  }
  // Compares the path without its query, so requests for the same endpoint with different subjects
  // are counted together.
  std::size_t requests_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : service.requests())
      if (r.path() == path) ++n;
    return n;
  }

  // The service stores its state below the temporary folder, and the session needs the service's
  // origin, so the three are declared in this order.
  TempDir dir;
  testing::DevService service{{.state_dir = dir.path() / "service"}};
  testing::DevUser user;
  testing::ScriptedSession session{"pass-token", "acc", service.origin() + "/api"};
  cache_db::LocalCache cache;
  SaveSyncState state;
  pq::testing::RecordingEvents events;
  std::shared_ptr<SyncPass> pass;
  rt::Runtime runtime;
};

TEST_F(SyncPassTest, EveryOwnedAndExternalSubjectGetsItsRowOnceAPass) {
  // An external game with a server record and a save folder, one without a
  // server record, and a forgotten owned game.
  MirrorEntry a;
  a.key = "manual:a";
  a.external_id = "a";
  a.title = "Quest";
  a.installed_here = true;
  // The stored path is a plain text for the row to take over; no folder is created for it here.
  a.save_path = (dir / "ext-save").string();
  a.remote = ExternalGame{};
  a.remote->id = "ext-1";
  a.remote->external_id = "a";
  a.remote->portability = "partial";
  // b starts as a copy of a and then loses its server record, so that record is the difference
  // that decides whether a row is written.
  MirrorEntry b = a;
  b.key = "manual:b";
  b.external_id = "b";
  b.remote.reset();
  // Two emulated games: one of a forgotten emulator, one naming none.
  MirrorEntry c = a;
  // c and d differ from a in their source and are told apart by the emulator kind. Only an entry
  // that names a forgotten emulator is left out; one without a kind matches nothing and is kept.
  c.key = "emulator:c";
  c.source = records::LibrarySource::Emulator;
  c.emulator_kind = "snes9x";
  c.save_path.reset();
  c.remote->id = "emu-forgotten";
  MirrorEntry d = c;
  d.key = "emulator:d";
  d.emulator_kind.reset();
  d.remote->id = "emu-kept";
  pass->forgotten_emulators = [] { return std::vector<std::string>{"snes9x"}; };
  for (const auto& e : {a, b, c, d}) ASSERT_TRUE(store_mirror_entry(cache, e).ok());
  const std::string forgotten = owned(2);
  // The forgotten game is taken from the games the user really owns, so the service lists it and
  // leaving it out has to be the pass's own doing.
  pass->forgotten_games = [forgotten] { return std::vector<std::string>{forgotten}; };

  auto done = run(runtime, refresh_save_states(pass, false));
  ASSERT_TRUE(done.ok()) << done.error();

  auto external = row("external:ext-1");
  // The row is named after the server's id, ext-1, and not after the local key manual:a.
  ASSERT_TRUE(external);
  EXPECT_EQ(external->save_path, (dir / "ext-save").string());
  // This value comes from the server record in the mirror, unlike the owned game below, which gets
  // its portability from the profiles.
  EXPECT_EQ(external->portability, "partial");
  EXPECT_FALSE(row("external:manual:b")) << "no server record, no row";
  EXPECT_FALSE(row("external:emu-forgotten")) << "its emulator was forgotten";
  EXPECT_TRUE(row("external:emu-kept"));
  auto seeded = row(owned(0));
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->portability, "verified") << "the profiles answer's portability";
  ASSERT_TRUE(seeded->summary) << "the cloud list's summary is attached";
  EXPECT_TRUE(seeded->game_id);
  EXPECT_TRUE(row(owned(1)));
  EXPECT_FALSE(row(forgotten)) << "a forgotten game is not refreshed";

  // Each of the three lists is asked for once in the pass, not once per subject.
  EXPECT_EQ(requests_to("/api/cloud-saves"), 1u);
  EXPECT_EQ(requests_to("/api/library/me/list"), 1u);
  EXPECT_EQ(requests_to("/api/library/save-profiles"), 1u);
  bool forgotten_asked = false;
  for (const auto& r : service.requests())
    if (r.path() == "/api/library/save-profiles" &&
        r.target.find(forgotten.substr(std::string("pylora:").size())) != std::string::npos)
      forgotten_asked = true;
  EXPECT_TRUE(forgotten_asked) << "a forgotten owned game is still in the profile request";
  EXPECT_EQ(requests_to("/api/cloud-saves/candidates/rank"), 0u) << "nothing needed ranking";
}

// A subject whose candidates need ranking is ranked at the end of the pass,
// and its row keeps the scores; the next unforced pass right after ranks
// nothing.
TEST_F(SyncPassTest, CandidatesThatNeedRankingAreRankedAtTheEnd) {
  const fs::path install = dir / "games" / "quest";
  fs::create_directories(install / "saves");
  fs::create_directories(install / "profile");
  // Every game id leads to the same install folder, so several owned games get the same two
  // candidates.
  pass->game_install_path = [install](std::string) -> rt::Task<std::optional<fs::path>> { co_return install; };
  pass->search = [](std::string_view, const std::optional<fs::path>& folder) {
    std::vector<records::SavePathCandidate> found;
    // Without an install folder the search finds nothing, so subjects that have none do not take
    // part in the ranking.
    if (!folder) return found;
    for (const char* name : {"saves", "profile"}) {
      records::SavePathCandidate c;
      c.path = *folder / name;
      // Two candidates at level 4 for an unconfirmed subject are what a ranking entry requires.
      c.level = 4;
      c.files = 1;
      found.push_back(std::move(c));
    }
    return found;
  };
  ASSERT_TRUE(run(runtime, refresh_save_states(pass, false)).ok());
  // The subjects that need ranking are collected during the pass and go out together in one
  // request.
  EXPECT_EQ(requests_to("/api/cloud-saves/candidates/rank"), 1u);
  auto ranked = row(owned(0));
  ASSERT_TRUE(ranked);
  EXPECT_EQ(ranked->rank_model, "dev-rank-1");
  auto scores = parse_rank_scores(ranked->rank_scores, ranked->rank_model);
  ASSERT_TRUE(scores);
  EXPECT_GT(scores->scores.at(install / "saves"), scores->scores.at(install / "profile"));

  // The second pass uses the same state and cache, so the pacing deadline and the stored ranking
  // of the first one are both still there.
  ASSERT_TRUE(run(runtime, refresh_save_states(pass, false)).ok());
  EXPECT_EQ(requests_to("/api/cloud-saves/candidates/rank"), 1u) << "ranked just now: nothing due";
}

// Found games go into the mirror and the whole library to the backend; the
// subjects name the backend's ids once it answered, the keys while offline.
TEST_F(SyncPassTest, UploadingTheExternalLibraryOnlineAndOffline) {
  SaveQueue queue(fw::Store::open(dir / "queue.json", runtime));
  auto engine = std::make_shared<SaveEngine>();
  engine->session = &session;
  engine->state = &state;
  engine->open_cache = pass->open_cache;
  engine->device_address = []() -> Result<std::string> { return std::string("device-a"); };
  std::vector<QueuedOp> queued;
  // Operations are caught in a local vector instead of the real queue, so the test can count what
  // was queued offline and see that nothing is added online.
  engine->enqueue = [&queued](QueuedOp op) { queued.push_back(std::move(op)); };
  auto replay = std::make_shared<QueueReplay>();
  replay->engine = engine;
  FoundGame game;
  game.source = records::LibrarySource::Manual;
  game.external_id = "quest";
  game.title = "Quest";
  game.install_path = dir / "games" / "quest";
  fs::create_directories(*game.install_path);

  testing::ScriptedSession away{"pass-token", "acc",
                                "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api"};
  engine->session = &away;
  // The same game is passed twice and comes back as one subject.
  auto offline = run(runtime, upload_external_games(replay, {game, game}));
  ASSERT_TRUE(offline.ok()) << offline.error();
  // Without an answer from the backend the subject is made from the local key, which is the source
  // and the external id: manual:quest.
  EXPECT_EQ(*offline, (std::vector<std::string>{"external:manual:quest"}));
  ASSERT_EQ(queued.size(), 1u);
  // What waits is a single request for the library's sync, not one operation for each game found.
  EXPECT_TRUE(std::holds_alternative<SyncRequest>(queued[0].value));

  engine->session = &session;
  auto online = run(runtime, upload_external_games(replay, {game}));
  ASSERT_TRUE(online.ok()) << online.error();
  ASSERT_EQ(online->size(), 1u);
  EXPECT_TRUE((*online)[0].starts_with("external:"));
  EXPECT_NE((*online)[0], "external:manual:quest") << "the backend's id once it answered";
  EXPECT_EQ(queued.size(), 1u);
}

// The start's sync of a signed-out launcher sends nothing and logs no error:
// there is nobody to sync for until a sign-in.
TEST_F(SyncPassTest, TheExternalLibrarySyncOfNobodyIsNoError) {
  SaveQueue queue(fw::Store::open(dir / "queue.json", runtime));
  auto engine = std::make_shared<SaveEngine>();
  // The session has a token but no account, and both the cache and the device address fail in the
  // same way as for a signed-out user.
  testing::ScriptedSession nobody{"pass-token", std::nullopt, service.origin() + "/api"};
  engine->session = &nobody;
  engine->state = &state;
  engine->open_cache = []() -> Result<cache_db::LocalCache> { return err("Not authenticated"); };
  engine->device_address = []() -> Result<std::string> { return err("Not authenticated"); };
  auto replay = std::make_shared<QueueReplay>();
  replay->engine = engine;
  // The queue is a local variable, so the shared pointer gets a deleter that does nothing. The
  // default one would delete an object on the stack.
  replay->queue = std::shared_ptr<SaveQueue>(&queue, [](SaveQueue*) {});
  run(runtime, sync_external_library(replay));
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(slurp(dir / "logs" / "pylora.log").find("external library sync failed"), std::string::npos);
}

TEST_F(SyncPassTest, SignedOutEndsAtOnceAndOfflineLogsNothing) {
  // The cache is opened before anything else, so its error is returned as it is and no request
  // goes out.
  pass->open_cache = []() -> Result<cache_db::LocalCache> { return err("Not authenticated"); };
  auto signed_out = run(runtime, refresh_save_states(pass, false));
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "Not authenticated");
  EXPECT_EQ(service.request_count(), 0u);

  testing::ScriptedSession away{"pass-token", "acc",
                                "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api"};
  pass->session = &away;
  pass->open_cache = [this]() -> Result<cache_db::LocalCache> { return cache; };
  // Being offline is not a failure of the pass: it works with what the cache holds and returns ok,
  // and the log stays free of the lines that an answered refusal would write.
  ASSERT_TRUE(run(runtime, refresh_save_states(pass, false)).ok());
  const std::string log = slurp(dir / "logs" / "pylora.log");
  EXPECT_EQ(log.find("cloud saves unavailable"), std::string::npos);
  EXPECT_EQ(log.find("save profiles unavailable"), std::string::npos);
}

// The production search: the install folder's save sub-folders and the
// title's folders under the environment's save roots.
TEST(FolderSearch, FindsTheInstallFoldersSaveFolder) {
  testing::WinePrefixFixture wine;
  TempDir dir;
  const fs::path install = dir / "quest";
  testing::spit(install / "saves" / "slot1.sav", "save");
  auto index = std::make_shared<game_folders::FolderIndexCache>(SystemClock::instance());
  // The second argument is a function that opens the prefix, so the search reads the fixture's
  // folders and not those of the machine the test runs on.
  const FolderSearch search = make_folder_search(index, [&wine] { return wine.open(); });
  const auto found = search("Quest", install);
  ASSERT_FALSE(found.empty());
  // The search may return further folders, so the test asks only that the save folder is among
  // them.
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& c) { return c.path == install / "saves"; }));
  // Without a folder index the search returns an empty list, although the install folder and its
  // saves exist.
  EXPECT_TRUE(make_folder_search(nullptr)("Quest", install).empty());
}

TEST(Forgotten, KeysAndSlugsFromTheirFiles) {
  TempDir dir;
  // The file does not exist yet, which reads as an empty list and not as an error.
  EXPECT_TRUE(load_forgotten_game_keys(dir.path()).empty());
  testing::spit(dir / "forgotten-games.json",
                R"({"games":[{"key":"pylora:1","title":"A"},{"key":"external:2","title":"B","more":1}]})");
  // The keys keep the order of the file, and a field that the reader does not know is ignored.
  EXPECT_EQ(load_forgotten_game_keys(dir.path()), (std::vector<std::string>{"pylora:1", "external:2"}));
  // One element that does not decode (no key, no title) makes the whole list unreadable.
  for (const char* text : {"{not json", R"({"games":[{"key":"pylora:1","title":"A"},{"title":"no key"}]})",
                           R"({"games":[{"key":"external:2"}]})"}) {
    testing::spit(dir / "forgotten-games.json", text);
    // The file held two good entries before the loop. An unreadable text gives an empty list, with
    // neither the earlier entries nor the readable part of the new text.
    EXPECT_TRUE(load_forgotten_game_keys(dir.path()).empty()) << text;
  }
}

TEST(FindGameFolders, DepthBudgetAndGamesNotSearchedFurther) {
  TempDir dir;
  // games/a is a game with a game inside it; games/b/c is a game two levels
  // down, games/b/d/e three levels down.
  for (const char* f : {"games/a/inner", "games/b/c", "games/b/d/e"}) fs::create_directories(dir / f);
  // A folder is a game by its name alone here, so the tree can consist of empty folders. "inner"
  // and "e" would match too and must stay out for other reasons: one lies inside a game, the other
  // a level too deep.
  const auto is_game = [](const fs::path& p) {
    const auto name = p.filename().string();
    return name == "a" || name == "c" || name == "e" || name == "inner";
  };
  unsigned budget = 600;
  auto found = find_game_folders(dir / "games", 2, budget, is_game);
  // The order in which a directory is read is not defined, so the result is sorted before it is
  // compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{dir / "games" / "a", dir / "games" / "b" / "c"}));
  EXPECT_EQ(budget, 600u - 4u) << "a, b, b/c and b/d were looked at";

  // Ten folders on the first level meet a budget of 5, so the budget is gone before the second
  // level is reached. None of the names is a game, which keeps the result empty.
  for (int i = 0; i < 10; ++i) fs::create_directories(dir / "many" / std::to_string(i) / "x");
  unsigned small = 5;
  EXPECT_TRUE(find_game_folders(dir / "many", 2, small, is_game).empty());
  EXPECT_EQ(small, 0u) << "the budget is shared over all levels";
  unsigned none = 600;
  // A start folder that does not exist gives an empty list and raises no error.
  EXPECT_TRUE(find_game_folders(dir / "missing", 2, none, is_game).empty());

  // A link that leads out of the picked folder is not walked.
  fs::create_directories(dir / "outside" / "e");
  // The link's target holds a folder named e, which would be a game on the second level if the
  // link were followed.
  fs::create_directory_symlink(dir / "outside", dir / "games" / "link");
  unsigned linked = 600;
  auto with_link = find_game_folders(dir / "games", 2, linked, is_game);
  std::sort(with_link.begin(), with_link.end());
  EXPECT_EQ(with_link, (std::vector<fs::path>{dir / "games" / "a", dir / "games" / "b" / "c"}));
}

// ---------------------------------------------------------------------------
// The offline queue

class ReplayTest : public AgainstFakeBackend {
 protected:
  void SetUp() override {
    // The base set-up has to run first: it starts the log and opens the cache that the engine's
    // functions hand out below.
    AgainstFakeBackend::SetUp();
    store = fw::Store::open(dir / "save-sync-queue.json", runtime);
    queue = std::make_shared<SaveQueue>(store);
    engine = std::make_shared<SaveEngine>();
    engine->session = &session;
    engine->state = &state;
    engine->open_cache = [this]() -> Result<cache_db::LocalCache> { return cache; };
    engine->device_address = []() -> Result<std::string> { return std::string("device-a"); };
    // An operation is filed under the user who is signed in when it is queued, not when it is
    // replayed. The replay compares this id with the current user.
    engine->enqueue = [this](QueuedOp op) { queue->enqueue_save_operation(session.backend_user_id(), std::move(op)); };
    replay = std::make_shared<QueueReplay>();
    replay->engine = engine;
    replay->queue = queue;
  }
  void put(std::string user, QueuedOp op) {
    // Straight into the file, past the superseding rules of the queue.
    auto entries = queue->queued_operations();
    entries.push_back({std::move(user), std::move(op)});
    store->set(std::string(kQueueKey), json::build_value(QueueState{entries}));
  }
  // Reads the entries back through the queue, in the order in which they are stored.
  std::vector<QueueEntry> left() { return queue->queued_operations(); }

  std::shared_ptr<fw::Store> store;
  std::shared_ptr<SaveQueue> queue;
  std::shared_ptr<SaveEngine> engine;
  std::shared_ptr<QueueReplay> replay;
};

TEST_F(ReplayTest, EachKindIsKeptOrDroppedByItsAnswer) {
  const QueuedPlaytime busy{"g-busy", 120, "2026-01-01T00:00:00+00:00", "op-1"};
  const QueuedPlaytime gone{"g-gone", 120, "2026-01-01T00:00:00+00:00", "op-2"};
  // Six entries go in and three are expected back. The one without a user is dropped, as are the
  // playtime answered with 404 and the sync answered with 400. Another user's backup, the backup
  // held by the switch and the playtime answered with 503 stay in their order.
  put("", QueuedOp{QueuedBackup{"pylora:nobody"}});
  put("user-2", QueuedOp{QueuedBackup{"pylora:theirs"}});
  put("user-1", QueuedOp{QueuedBackup{"pylora:mine"}});
  put("user-1", QueuedOp{busy});
  put("user-1", QueuedOp{gone});
  put("user-1", QueuedOp{SyncRequest{"device-a", "desk", {}}});
  backend.set_handler([](const pq::testing::RecordedRequest& r) {
    if (r.path() == "/api/library/external/g-busy/playtime") return FakeReply::json(503, "down");
    if (r.path() == "/api/library/external/g-gone/playtime") return FakeReply::json(404, R"({"code":"nope"})");
    if (r.path() == "/api/library/external/sync") return FakeReply::json(400, R"({"code":"bad"})");
    return FakeReply::json(500, "unexpected");
  });
  state.cloud_saves.set(false);
  run(runtime, replay_save_queue(replay));
  EXPECT_FALSE(state.library_sync.running());
  const auto after = left();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], (QueueEntry{"user-2", QueuedOp{QueuedBackup{"pylora:theirs"}}})) << "another user's stays";
  EXPECT_EQ(after[1], (QueueEntry{"user-1", QueuedOp{QueuedBackup{"pylora:mine"}}})) << "switch off: kept";
  EXPECT_EQ(after[2], (QueueEntry{"user-1", QueuedOp{busy}})) << "503: kept";
  const std::string log = log_text();
  EXPECT_NE(log.find("[save_sync] playtime refused: API error 404"), std::string::npos);
  EXPECT_NE(log.find("[save_sync] library sync refused: API error 400"), std::string::npos);
  // The first request is already the playtime of g-busy: neither the entries of others nor the
  // backup held by the switch cause any traffic.
  EXPECT_EQ(backend.requests().at(0).target, "/api/library/external/g-busy/playtime");
}

TEST_F(ReplayTest, OfflineBackupsAndObservationsStayExactlyOnce) {
  testing::ScriptedSession away{"token", "acc",
                                "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api"};
  engine->session = &away;
  // The function from the set-up takes the user from the fixture's own session, so it is replaced
  // along with the session.
  engine->enqueue = [this, &away](QueuedOp op) {
    queue->enqueue_save_operation(away.backend_user_id(), std::move(op));
  };
  fs::create_directories(dir / "save");
  testing::spit(dir / "save" / "slot.sav", "save");
  SaveState row;
  row.subject = "pylora:mine";
  row.state = "never";
  // With a confirmed folder that holds a file, the backup has something to work on and ends
  // because of the missing connection, not because of its row.
  row.detection = "confirmed";
  row.save_path = (dir / "save").string();
  ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  ObserveRequest seen{"pylora:mine", "windows", {}};
  put("user-1", QueuedOp{QueuedBackup{"pylora:mine"}});
  put("user-1", QueuedOp{seen});
  state.cloud_saves.set(true);
  run(runtime, replay_save_queue(replay));
  auto after = left();
  ASSERT_EQ(after.size(), 2u);
  std::size_t backups = 0, observations = 0;
  for (const auto& e : after) {
    // The comparison gives 0 or 1, so the sums count the entries of each kind. An entry that was
    // taken out and queued again must show up once, not twice.
    backups += std::holds_alternative<QueuedBackup>(e.op.value);
    observations += std::holds_alternative<ObserveRequest>(e.op.value);
  }
  EXPECT_EQ(backups, 1u);
  EXPECT_EQ(observations, 1u);
  EXPECT_EQ(log_text().find("queued backup"), std::string::npos);
}

TEST_F(ReplayTest, ARefusedObservationIsLoggedAndNotQueued) {
  backend.push(FakeReply::json(500, "down"));
  state.cloud_saves.set(true);
  run(runtime, post_observation(engine, ObserveRequest{"pylora:mine", "windows", {}}));
  EXPECT_EQ(backend.requests().at(0).path(), "/api/cloud-saves/observations");
  // The server did answer, so the observation is given up, even for a 500. It would go to the
  // queue only if no answer had come.
  EXPECT_TRUE(left().empty());
  EXPECT_NE(log_text().find("[save_sync] observation refused: API error 500"), std::string::npos);
}

// Removing an external game: the backend first (its id one encoded path
// segment), then every local entry of that server id with its save row; a
// launcher's game is remembered as removed, a manual one is not; a removed
// game leaves the forgotten list, a refused removal keeps it there.
TEST_F(ReplayTest, RemovingAnExternalGame) {
  TempDir forgotten_dir;
  auto forgotten = std::make_shared<ForgottenGames>(forgotten_dir.path());
  for (const char* key : {"external:g/1", "external:g3", "external:other"}) ASSERT_TRUE(forgotten->add(key, "T").ok());
  // Reads the list anew on each call, so every check sees what is stored at that moment.
  auto forgotten_keys = [&] {
    std::vector<std::string> out;
    for (const auto& g : forgotten->load()) out.push_back(g.key);
    return out;
  };
  // The local key and the server's id are set separately. The removal is given the server's id and
  // has to find the local entries through it.
  auto entry = [](std::string key, records::LibrarySource source, std::string id) {
    MirrorEntry e;
    e.key = std::move(key);
    e.source = source;
    e.external_id = "x";
    e.title = "T";
    e.remote = ExternalGame{};
    e.remote->id = std::move(id);
    return e;
  };
  ASSERT_TRUE(store_mirror_entry(cache, entry("steam:70", records::LibrarySource::Steam, "g/1")).ok());
  ASSERT_TRUE(store_mirror_entry(cache, entry("manual:m", records::LibrarySource::Manual, "g2")).ok());
  store_row("external:g/1");
  store_row("external:g2");

  // The backend no longer knows the game, which is what the removal is after, so this 404 counts
  // as success and the local clean-up goes on.
  backend.push(FakeReply::json(404, R"({"code":"external_game_not_found"})"));
  auto gone = run(runtime, remove_external_game(replay, forgotten, "g/1", true));
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(backend.requests().at(0).method, "DELETE");
  // The slash in the id becomes %2F and so stays inside one path segment; unencoded it would
  // address another path. The query is added only when the saves are to be deleted as well, as the
  // second removal shows.
  EXPECT_EQ(backend.requests().at(0).target, "/api/library/external/g%2F1?delete_saves=true");
  // The removed game is remembered under its local key, steam:70, and not under the server's id.
  EXPECT_EQ(*cache_db::load_removed_external_games(cache), (std::vector<std::string>{"steam:70"}));
  EXPECT_FALSE(*cache_db::load_save_state(cache, "external:g/1"));
  EXPECT_EQ(forgotten_keys(), (std::vector<std::string>{"external:g3", "external:other"}));

  backend.push(FakeReply::json(200, "{}"));
  ASSERT_TRUE(run(runtime, remove_external_game(replay, forgotten, "g2", false)).ok());
  EXPECT_EQ(backend.requests().at(1).target, "/api/library/external/g2");
  EXPECT_EQ(cache_db::load_removed_external_games(cache)->size(), 1u) << "a manual game is not remembered";
  EXPECT_TRUE(load_mirror_entries(cache).empty());
  EXPECT_FALSE(*cache_db::load_save_state(cache, "external:g2"));

  // Any other refusal changes nothing here.
  ASSERT_TRUE(store_mirror_entry(cache, entry("manual:n", records::LibrarySource::Manual, "g3")).ok());
  backend.push(FakeReply::json(500, "down"));
  EXPECT_FALSE(run(runtime, remove_external_game(replay, forgotten, "g3", false)).ok());
  // The refused game keeps its mirror entry, and its key stays in the forgotten list, because the
  // local steps come after the backend's consent.
  EXPECT_EQ(load_mirror_entries(cache).size(), 1u);
  EXPECT_EQ(forgotten_keys(), (std::vector<std::string>{"external:g3", "external:other"}));
}

TEST_F(ReplayTest, NobodySignedInOrAnotherReplayRunningDoesNothing) {
  put("user-1", QueuedOp{QueuedPlaytime{"g", 120, "t", "op"}});
  session.set_user(std::nullopt, std::nullopt);
  run(runtime, replay_save_queue(replay));
  // The early return for a signed-out user leaves the flag down; if it stayed up, no later replay
  // could start.
  EXPECT_FALSE(state.library_sync.running());
  session.set_user("acc", "user-1");
  // Taking the flag by hand plays the part of a replay that is already running.
  ASSERT_TRUE(state.library_sync.try_enter());
  run(runtime, replay_save_queue(replay));
  EXPECT_TRUE(state.library_sync.running()) << "the running replay's flag is left to it";
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(left().size(), 1u);
}

// A replay asked for while one runs is not lost: the running one reads the
// queue again once its round ends, so what was queued meanwhile goes out.
TEST_F(ReplayTest, AReplayAskedWhileOneRunsTakesAnotherRound) {
  put("user-1", QueuedOp{QueuedPlaytime{"g-slow", 120, "t", "op-1"}});
  // Both playtimes are answered with a 404, which drops them, so the queue can end empty. Only the
  // reply for g-slow is held back, for 400 ms, which gives the test time to act while the first
  // replay waits.
  backend.set_handler([](const pq::testing::RecordedRequest& r) {
    auto gone = FakeReply::json(404, R"({"code":"nope"})");
    return r.path() == "/api/library/external/g-slow/playtime" ? gone.after(std::chrono::milliseconds(400)) : gone;
  });
  auto sent = [&](const std::string& game) {
    for (const auto& r : backend.requests())
      if (r.path() == "/api/library/external/" + game + "/playtime") return true;
    return false;
  };
  auto until = [](const std::function<bool()>& done) {
    // Looks up to 500 times, 10 ms apart, so a condition that never comes true ends the wait after
    // about five seconds.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  runtime.spawn(replay_save_queue(replay), "first replay");
  // The request is on record before its reply goes out. From here on the first replay is known to
  // be in the middle of its round.
  ASSERT_TRUE(until([&] { return sent("g-slow"); }));
  put("user-1", QueuedOp{QueuedPlaytime{"g-late", 120, "t", "op-2"}});
  run(runtime, replay_save_queue(replay));
  EXPECT_FALSE(sent("g-late")) << "the second caller sends nothing itself";
  // Waiting for the flag as well as for the request makes sure that the first replay has finished
  // before the queue is read below.
  EXPECT_TRUE(until([&] { return sent("g-late") && !state.library_sync.running(); }));
  EXPECT_TRUE(left().empty());
}

// A crash between taking a backup entry out and running it must not leave
// the entry to run again: it is gone from the file before the backup starts.
TEST_F(ReplayTest, ABackupEntryLeavesTheFileBeforeItsBackupRuns) {
  put("user-1", QueuedOp{QueuedBackup{"pylora:mine"}});
  state.cloud_saves.set(true);
  // The game runs: the backup looks at it (and at the queue) and stops.
  SaveState row;
  row.subject = "pylora:mine";
  row.detection = "confirmed";
  row.save_path = dir.path().string();
  ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  std::vector<QueueEntry> seen_by_backup;
  // The backup calls this function while it runs, so the copy shows what the queue held at that
  // moment.
  engine->play.observed_running = [&](const std::string&) {
    seen_by_backup = queue->queued_operations();
    return false;
  };
  run(runtime, replay_save_queue(replay));
  EXPECT_TRUE(seen_by_backup.empty());
  // The entry is not put back after the backup has stopped either.
  EXPECT_TRUE(left().empty());
}

// ---------------------------------------------------------------------------
// Play time and the pull after an event

TEST_F(ReplayTest, PlayTimeIsReportedFromAMinuteUpAndCappedAtSixHours) {
  struct Case {
    const char* name;
    std::uint64_t step;  // seconds between two looks
    std::uint64_t runs;  // seconds until the game ends
    std::optional<std::uint64_t> reported;
  };
  // 59 seconds stay below the minimum and 60 just reach it. Seven hours are 25200 seconds and are
  // cut to 21600.
  const Case cases[] = {{"59 s", 59, 59, std::nullopt}, {"60 s", 60, 60, 60}, {"7 hours", 3600, 7 * 3600, 21600}};
  backend.set_handler([](const pq::testing::RecordedRequest&) {
    return FakeReply::json(200, R"({"id":"g1","source":"steam","external_id":"70","title":"Half-Life"})");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_log();
    // Each look at the clock after the first moves it on by one step.
    auto clock = std::make_shared<std::uint64_t>(1000);
    auto looks = std::make_shared<int>(0);
    auto watch = std::make_shared<ExitWatch>();
    watch->replay = replay;
    watch->poll_every = std::chrono::milliseconds(0);
    watch->now_secs = [clock, looks, step = c.step] {
      if ((*looks)++ > 0) *clock += step;
      return *clock;
    };
    // The clock and the end of the game share one counter. In the seven-hour row the game ends
    // once the clock shows 1000 + 25200 = 26200, which takes seven steps of 3600.
    watch->poll = [clock, ends = 1000 + c.runs](const fs::path&) {
      return *clock >= ends ? ExitWatch::Poll::Ended : ExitWatch::Poll::Running;
    };
    ASSERT_TRUE(state.launches.add("g1"));
    run(runtime, watch_external_game_exit(watch, "g1", "/games/g1/game.exe"));
    // Adding the id succeeds only if the watch has taken its own registration out again. The entry
    // made by this check is removed at once so that the next row can register.
    EXPECT_TRUE(state.launches.add("g1")) << "the watch ended";
    state.launches.remove("g1");
    if (!c.reported) {
      EXPECT_EQ(backend.request_count(), 0u);
      continue;
    }
    ASSERT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(backend.requests().at(0).target, "/api/library/external/g1/playtime");
    auto body = json::from_text<PlaytimeReportBody>(backend.requests().at(0).body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->seconds, *c.reported);
    EXPECT_TRUE(body->ended_at.ends_with("+00:00"));
    // 36 characters is the length of a UUID in its text form with hyphens.
    EXPECT_EQ(body->op_id.size(), 36u);
  }
  // Offline, the report waits in the queue.
  backend.set_handler([](const pq::testing::RecordedRequest&) { return FakeReply::reset(); });
  auto clock = std::make_shared<std::uint64_t>(1000);
  auto watch = std::make_shared<ExitWatch>();
  watch->replay = replay;
  watch->poll_every = std::chrono::milliseconds(0);
  // Every look moves the clock on by 100, the first one included. The start reads 1100 and the end
  // 1200, which gives the 100 seconds expected below.
  watch->now_secs = [clock] { return *clock += 100; };
  watch->poll = [](const fs::path&) { return ExitWatch::Poll::Ended; };
  run(runtime, watch_external_game_exit(watch, "g1", "/games/g1/game.exe"));
  auto queued = left();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<QueuedPlaytime>(queued[0].op.value));
  EXPECT_EQ(std::get<QueuedPlaytime>(queued[0].op.value).seconds, 100u);

  // A game whose exit is already watched gets no second watch.
  ASSERT_TRUE(state.launches.add("g9"));
  // The id is registered by hand just before, so the call is refused and no watch is started.
  EXPECT_FALSE(register_launch_watch(runtime, watch, "g9", "/games/g9/game.exe"));
  state.launches.remove("g9");
}

// The library hears that a launched game runs and when it ended; by then its
// entry holds the session, kept in the cache whether or not the backend
// heard of it, and the backend's record replaces it once it answers.
TEST_F(ReplayTest, ALaunchedGameRunsAndItsEndedSessionIsInItsEntryAtOnce) {
  // Each event with the entry's play time and last play as the cache holds
  // them when it is sent.
  struct Sink final : EventSink {
    cache_db::LocalCache* cache = nullptr;
    std::vector<std::string> seen;
    Status emit(std::string_view event, std::string_view payload) override {
      if (event != "external-game-running") return {};
      std::string held = "none";
      // The cache is read at the moment of the event, so the recorded text shows whether the entry
      // was updated before the library was told. A play time that is not set appears as -1 and a
      // last play that is not set as a dash.
      for (const auto& e : load_mirror_entries(*cache))
        if (e.remote && e.remote->id == "g1")
          held = std::to_string(e.remote->playtime_seconds.value_or(-1)) + " " + e.remote->last_played_at.value_or("-");
      seen.push_back(std::string(payload) + " " + held);
      return {};
    }
  } sink;
  sink.cache = &cache;
  engine->events = &sink;
  const std::string on = R"({"key":"external:g1","running":true})";
  const std::string off = R"({"key":"external:g1","running":false})";
  struct Case {
    const char* name;
    std::uint64_t runs;
    std::optional<FakeReply> answer;  // none: no connection
    std::vector<std::string> seen;    // "<payload> <seconds> <last play>", "E" for the session's end
  };
  const std::string server =
      R"({"id":"g1","source":"itch","external_id":"sq","title":"Sample Quest",)"
      R"("cloud_save_excluded":false,"playtime_seconds":9000,"last_played_at":"2026-03-03T03:03:03Z"})";
  // The entry starts at 600 seconds. A session of 130 makes it 730 before the end is announced,
  // and a third event follows only once the backend's own record with 9000 has replaced it. A
  // session of 30 seconds is below a minute, so the entry stays at 600 and the ready answer is not
  // used.
  const Case cases[] = {
      {"offline", 130, std::nullopt, {on + " 600 2026-01-01T00:00:00Z", off + " 730 E"}},
      {"answered",
       130,
       FakeReply::json(200, server),
       {on + " 600 2026-01-01T00:00:00Z", off + " 730 E", off + " 9000 2026-03-03T03:03:03Z"}},
      {"under a minute",
       30,
       FakeReply::json(200, server),
       {on + " 600 2026-01-01T00:00:00Z", off + " 600 2026-01-01T00:00:00Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case stores the entry anew under the same key, which undoes the play time left by the
    // case before.
    MirrorEntry e;
    e.key = "itch:sq";
    e.source = records::LibrarySource::Itch;
    e.external_id = "sq";
    e.title = "Sample Quest";
    e.remote = ExternalGame{};
    e.remote->id = "g1";
    e.remote->playtime_seconds = 600;
    e.remote->last_played_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(store_mirror_entry(cache, e).ok());
    const FakeReply reply = c.answer.value_or(FakeReply::reset());
    backend.set_handler([reply](const pq::testing::RecordedRequest&) { return reply; });
    sink.seen.clear();
    auto clock = std::make_shared<std::uint64_t>(1000);
    auto watch = std::make_shared<ExitWatch>();
    watch->replay = replay;
    watch->poll_every = std::chrono::milliseconds(0);
    // Returns the current time and then moves the clock on by the whole session: the first look
    // gives 1000, the second 1130 for a run of 130 seconds.
    watch->now_secs = [clock, runs = c.runs] { return std::exchange(*clock, *clock + runs); };
    watch->poll = [](const fs::path&) { return ExitWatch::Poll::Ended; };
    run(runtime, watch_external_game_exit(watch, "g1", "/games/sq/game.exe"));
    // "E": the session's end, as the watch wrote it.
    ASSERT_EQ(sink.seen.size(), c.seen.size()) << ::testing::PrintToString(sink.seen);
    for (std::size_t i = 0; i < c.seen.size(); ++i) {
      const std::string& want = c.seen[i];
      if (!want.ends_with(" E")) {
        EXPECT_EQ(sink.seen[i], want);
        continue;
      }
      // Only the letter E is cut off, so the rest still ends with the space after the seconds.
      // That way 730 cannot match the start of a longer number.
      const std::string head = want.substr(0, want.size() - 1);
      ASSERT_TRUE(sink.seen[i].starts_with(head)) << sink.seen[i];
      EXPECT_TRUE(sink.seen[i].ends_with("+00:00")) << sink.seen[i];
    }
    backend.clear_log();
  }
  // The offline session still waits for the backend, once.
  auto queued = left();
  // The queue was not emptied between the cases. One entry in total means that the answered
  // session was not queued and the short one was not reported at all.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<QueuedPlaytime>(queued[0].op.value).seconds, 130u);
}

TEST_F(ReplayTest, ACloudSaveEventPullsOnlyItsSubject) {
  auto pull = std::make_shared<CloudEventPull>();
  pull->engine = engine;
  std::vector<std::string> refreshed;
  // Stands in for the real refresh and records its subjects, so the test sees exactly which ones
  // were asked for.
  pull->refresh_subject = [&refreshed](std::string subject) -> rt::Task<Status> {
    refreshed.push_back(subject);
    co_return Status{};
  };
  json::Value no_subject(json::Object{});
  // An event whose subject is a number, or a payload that is no object at all, is turned away
  // before any pull is started.
  no_subject["subject"] = json::Value(7);
  EXPECT_FALSE(on_cloud_save_event(runtime, pull, no_subject));
  EXPECT_FALSE(on_cloud_save_event(runtime, pull, json::Value("pylora:x")));
  // A single-save subject is only refreshed: no backup is asked for.
  store_row("pylora:x");
  // The switch is on, so the absence of a backup below cannot be put down to it.
  state.cloud_saves.set(true);
  run(runtime, pull_subject_after_event(pull, "pylora:x"));
  EXPECT_EQ(refreshed, (std::vector<std::string>{"pylora:x"}));
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace pq::save_sync
