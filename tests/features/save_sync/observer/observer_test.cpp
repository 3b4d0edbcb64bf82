// The game observer: exit detection of a launched game, the registry of
// running observers, a whole play session against the development service
// (snapshots, report, ranking, proposal), and setting a save folder with its
// reports.
#include "save_sync/observer/observer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "core/log.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_session.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/external/set_folder.hpp"
#include "support/file_tree.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// ---- exit detection

struct Step {
  // Times are absolute and must not decrease within a list, because polls() advances the clock by
  // the difference to the step before.
  std::int64_t at_secs;  // after the launch
  bool found;            // the search's answer (or the handle still running)
  GameExitStatus want;
};

// Plays a list of steps against a single watch and gives the status of each poll. The watch is
// made once, before the loop, because the 30 s and 180 s rules need what earlier polls left in it;
// a fresh watch for each step could not measure how long the game has been gone.
std::vector<GameExitStatus> polls(WatchTarget target, const std::vector<Step>& steps, bool* handle_ended = nullptr,
                                  bool search_throws = false) {
  FakeClock clock;
  rt::Runtime runtime;
  GameProcessWatch watch{std::move(target), clock.boot_nanos(), std::nullopt, false};
  bool found = false;
  // The search reads found by reference, so each poll gets the answer of its own step. As a
  // coroutine lambda it reaches its captures through the lambda object, which therefore has to
  // outlive the tasks it makes; here it lives until the loop is over.
  GameSearch search = [&](fs::path) -> rt::Task<bool> {
    if (search_throws) throw std::runtime_error("no process list");
    co_return found;
  };
  std::vector<GameExitStatus> out;
  std::int64_t now = 0;
  for (const auto& step : steps) {
    clock.advance(std::chrono::seconds(step.at_secs - now));
    now = step.at_secs;
    found = step.found;
    // A handle reports the end of the process, the opposite of found, so one step list can drive
    // searches and handles alike. It must be set before the poll below reads it.
    if (handle_ended) *handle_ended = !step.found;
    out.push_back(pq::testing::run_task(runtime, poll_game_exit(watch, clock, search)));
  }
  return out;
}

std::vector<GameExitStatus> wanted(const std::vector<Step>& steps) {
  std::vector<GameExitStatus> out;
  for (const auto& s : steps) out.push_back(s.want);
  return out;
}

TEST(GameExitDetection, PollsByTargetKind) {
  using S = GameExitStatus;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The 30 s run from the first poll that misses the game, not from the last that saw it. In the
  // second case the game is seen at 10 and missed at 20, so the poll at 40 still says Running and
  // the one at 50 says Exited. In the third, the sighting at 40 clears the count, the miss at 50
  // starts a new one, and it runs out at 80.
  const Case by_path[] = {
      {"never starts: NeverSeen at 180 s",
       {{10, false, S::Running}, {170, false, S::Running}, {179, false, S::Running}, {180, false, S::NeverSeen}}},
      {"found, then gone for 30 s",
       {{10, true, S::Running},
        {20, false, S::Running},
        {30, false, S::Running},
        {40, false, S::Running},
        {50, false, S::Exited}}},
      {"back within 30 s keeps it running; the count starts over",
       {{10, true, S::Running},
        {20, false, S::Running},
        {40, true, S::Running},
        {50, false, S::Running},
        {79, false, S::Running},
        {80, false, S::Exited}}},
      {"seen late, past 180 s, is still followed", {{200, true, S::Running}, {210, true, S::Running}}},
  };
  for (const auto& c : by_path)
    EXPECT_EQ(polls(ExecutablePathTarget{"/g/game.exe"}, c.steps), wanted(c.steps)) << c.name;

  // Nothing is found at any step and seven hours pass, yet the poll goes on saying Running. The
  // six-hour end of an untracked game belongs to the observer's run, not to this function.
  const std::vector<Step> forever{{10, false, S::Running}, {7 * 3600, false, S::Running}};
  EXPECT_EQ(polls(UntrackedTarget{}, forever), wanted(forever));

  // A started process: its end is the game's end, at once.
  bool ended = false;
  const std::vector<Step> handle{{10, true, S::Running}, {20, false, S::Exited}};
  // polls() writes ended before each poll and the target's function reads it, so the value left by
  // an earlier call does not matter.
  EXPECT_EQ(polls(ProcessHandleTarget{[&] { return ended; }}, handle, &ended), wanted(handle));
  EXPECT_EQ(polls(ProcessHandleTarget{}, {{0, true, S::Exited}}), std::vector<S>{S::Exited})
      << "a handle that cannot be asked counts as ended";

  // The first process ended and the game never appeared: the 30 s rule
  // applies at once, not the 180 s one.
  const std::vector<Step> then_path{{10, true, S::Running}, {20, false, S::Running}, {50, false, S::Exited}};
  // The process ends at 20 and the search finds nothing at that same poll, so the absence counts
  // from 20 and is up at 50. Under the 180 s rule the last step would still be Running.
  EXPECT_EQ(polls(HandleThenExecutableTarget{[&] { return ended; }, "/g/game.exe"}, then_path, &ended),
            wanted(then_path));

  // A failed search counts as not found.
  const std::vector<Step> failing{{10, true, S::Running}, {180, true, S::NeverSeen}};
  // The steps say found, but the search throws before it can answer. The result is the same as for
  // a game that never starts: the error neither leaves the poll nor ends the watch early.
  EXPECT_EQ(polls(ExecutablePathTarget{"/g/game.exe"}, failing, nullptr, true), wanted(failing));
}

// ---- the registry

TEST(ObserverRegistry, OneObserverPerSubjectUntilItEnds) {
  auto registry = std::make_shared<ObserverState>();
  std::vector<rt::Task<void>> spawned;
  ObserverServices services;
  services.engine = std::make_shared<SaveEngine>();
  services.registry = registry;
  // Tasks are collected here instead of being run, which holds the observer between its launch and
  // its end so that the registry can be examined in that state.
  services.spawn = [&](rt::Task<void> task) { spawned.push_back(std::move(task)); };
  // No folder to watch: a started task ends at once.
  services.template_context = [](const std::optional<fs::path>&) { return TemplateContext{}; };

  start_observer(services, "pylora:a", std::nullopt, UntrackedTarget{});
  start_observer(services, "pylora:a", std::nullopt, UntrackedTarget{});
  EXPECT_EQ(spawned.size(), 1u) << "a second launch starts nothing";
  EXPECT_TRUE(registry->is_observing("pylora:a"));

  stop_observer(*registry, "pylora:unknown");  // nothing
  // Stopping only asks the observer to end; the entry is removed by the task itself. Were it
  // removed here, the launch below could start a second observer for the same subject while the
  // first was still finishing.
  stop_observer(*registry, "pylora:a");
  EXPECT_TRUE(registry->is_observing("pylora:a")) << "the entry stays until the task ends";
  start_observer(services, "pylora:a", std::nullopt, UntrackedTarget{});
  EXPECT_EQ(spawned.size(), 1u) << "not even when told to stop";

  // The task ends and removes its entry.
  rt::Runtime runtime;
  // The moved-from task stays in the vector, which is why the next launch brings the size to 2 and
  // not to 1.
  pq::testing::run_task(runtime, std::move(spawned.front()));
  EXPECT_FALSE(registry->is_observing("pylora:a"));
  start_observer(services, "pylora:a", std::nullopt, UntrackedTarget{});
  EXPECT_EQ(spawned.size(), 2u);
}

// ---- a play session

class ObserverSession : public ::testing::Test {
 protected:
  // Prepares the service, the cache and the observer's hooks. Nothing here waits in real time: the
  // clock moves when the observer sleeps, and the game's state and the snapshots are answered from
  // the seconds since launch. Each test then sets the hooks' inputs, such as stop_at, game_runs
  // and snapshot_at, before it calls play().
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir.path() / "logs"});
    const testing::DevUser user = service.users().front();
    json::Value entry(json::Object{});
    entry["sub"] = json::Value(user.sub);
    entry["exp"] = json::Value(static_cast<long long>(4'000'000'000LL));
    // The service has to know the same token that the scripted session sends. The expiry, read as
    // Unix seconds, lies in 2096, so it does not run out during a test.
    service.section("access_tokens")["observer-test-token"] = std::move(entry);
    user_sub = user.sub;

    auto c = cache_db::prepare_local_cache(dir.path() / "cache", "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    cache = *c;
    docs = dir.path() / "home" / "Documents";
    fs::create_directories(docs);

    auto engine = std::make_shared<SaveEngine>();
    // The engine holds plain pointers to members of the fixture, so it must not be used after the
    // test has ended.
    engine->session = &session;
    engine->state = &state;
    engine->events = &events;
    engine->clock = &clock;
    // The observer gets the fixture's own cache, which is why row() sees what it wrote.
    engine->open_cache = [this]() -> Result<cache_db::LocalCache> { return cache; };
    engine->enqueue = [this](QueuedOp op) { queued.push_back(std::move(op)); };
    services.engine = engine;
    services.registry = registry;
    // The clock advances first and the stop conditions are checked after it, so a stop set for 600
    // arrives with the sleep that reaches 600. The function then returns at once, and a session of
    // hours takes moments. Later sleeps may repeat the stop without harm.
    services.sleep = [this](std::chrono::seconds d) -> rt::Task<void> {
      clock.advance(d);
      if (stop_at && elapsed() >= *stop_at) stop_observer(*registry, subject);
      if (user_change_at && elapsed() >= *user_change_at) registry->stop_for_user_change();
      co_return;
    };
    services.game_running = [this](fs::path) -> rt::Task<bool> { co_return game_runs(elapsed()); };
    services.snapshot = [this](std::vector<fs::path> roots) -> rt::Task<std::optional<FileSnapshot>> {
      EXPECT_EQ(roots, std::vector<fs::path>{docs});
      // The time is stored before the index is taken, so the baseline has index 0. Unless a test
      // clears the list, the index runs on through later plays.
      snapshot_times.push_back(elapsed());
      co_return snapshot_at(snapshot_times.size() - 1, elapsed());
    };
    services.template_context = [this](const std::optional<fs::path>&) {
      TemplateContext context;
      context.home = dir.path() / "home";
      context.win_documents = docs;
      return context;
    };
    services.known_folders = [this](const cache_db::LocalCache&, const std::string&) { return known; };
    services.restore_launch_step = [this](std::string s) -> rt::Task<void> {
      steps.push_back("launch " + s);
      co_return;
    };
    services.restore_exit_step = [this](std::string s) -> rt::Task<void> {
      steps.push_back("exit " + s);
      co_return;
    };
  }
  void TearDown() override { log::shutdown(); }

  // Seconds since the launch of the current play.
  std::int64_t elapsed() const { return (clock.boot_nanos() - launched) / 1'000'000'000; }

  // Replaces the subject's row as a whole, so a candidate or ranking left by an earlier play is
  // gone afterwards. The rejected paths are given as the text of a JSON array.
  void store_row(const std::string& detection, std::optional<std::string> candidate = std::nullopt,
                 std::optional<std::string> rejected = std::nullopt) {
    SaveState row;
    row.subject = subject;
    row.state = "never";
    row.detection = detection;
    row.candidate_path = std::move(candidate);
    row.rejected_paths = std::move(rejected);
    ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  }
  // A failed load looks the same as a missing row. Tests that dereference the result directly rely
  // on having stored a row before.
  std::optional<SaveState> row() {
    auto r = cache_db::load_save_state(cache, subject);
    return r.ok() ? *r : std::nullopt;
  }

  // The subject becomes an external game that names its own Wine prefix;
  // gives that prefix's Documents folder.
  fs::path game_in_own_prefix() {
    const fs::path pfx = dir.path() / "home" / "Games" / "epic";
    fs::create_directories(pfx / "dosdevices");
    // This is the usual layout of a Wine prefix, where dosdevices/c: is a link to drive_c.
    fs::create_directory_symlink("../drive_c", pfx / "dosdevices" / "c:");
    const fs::path prefix_docs = pfx / "drive_c" / "users" / "player" / "Documents";
    fs::create_directories(prefix_docs);
    // Call this helper before store_row() and play(), since both use the subject as it stands at
    // that moment. The part after "external:" is the id of the remote game set below.
    subject = "external:srv-9";
    MirrorEntry entry;
    entry.key = "epic:hollow";
    entry.source = records::LibrarySource::Epic;
    entry.external_id = "hollow";
    entry.title = "Hollow";
    entry.remote = ExternalGame{.id = "srv-9"};
    entry.prefix = pfx.string();
    entry.installed_here = true;
    EXPECT_TRUE(store_mirror_entry(cache, entry).ok());
    return prefix_docs;
  }

  // Runs one observer to its end.
  void play(WatchTarget target = UntrackedTarget{}) {
    auto flags = registry->try_register(subject);
    ASSERT_TRUE(flags);
    // The launch time is taken anew for each play, so stop_at, game_runs and the snapshot times
    // all count from 0 again, although the clock itself is not reset.
    launched = clock.boot_nanos();
    pq::testing::run_task(runtime, run_observer(services, subject, std::nullopt, std::move(target), flags));
    // The observer must have removed its own entry by now; otherwise try_register() would refuse
    // the next play of the same subject.
    EXPECT_FALSE(registry->is_observing(subject));
  }

  // The reports the service received for the user.
  std::vector<ObserveRequest> reports() {
    // Collects what has arrived since the test began, not since the last play, so counts add up
    // over several plays. A report that cannot be parsed is left out and shows up as a count that
    // is too low.
    std::vector<ObserveRequest> out;
    const json::Value* mine = service.section("cloud_observations").find(user_sub);
    if (!mine || !mine->is_array()) return out;
    for (const auto& v : mine->as_array()) {
      auto r = json::from_text<ObserveRequest>(json::to_compact(v));
      if (r.ok()) out.push_back(*r);
    }
    return out;
  }

  // A save file that changes at every snapshot after the first.
  static FileSnapshot writes(const fs::path& folder, std::size_t index) {
    // Both the time and the size grow by one with each index, so slot1.sav differs in each
    // comparison and never shrinks, yet stays far too small for the growth rule. settings.ini
    // stays the same and must not count as a save.
    return {{folder / "slot1.sav", {1'700'000'000'000 + std::int64_t(index), 100 + index}},
            {folder / "settings.ini", {1'600'000'000'000, 10}}};
  }

  // The order of these members matters: the service stores its state below dir, and the session
  // takes its address from the service, so each must be constructed before the one that uses it.
  TempDir dir;
  testing::DevService service{{.state_dir = dir.path() / "service"}};
  std::string user_sub;
  testing::ScriptedSession session{"observer-test-token", "acc", service.origin() + "/api"};
  cache_db::LocalCache cache;
  SaveSyncState state;
  pq::testing::RecordingEvents events;
  FakeClock clock;
  std::int64_t launched = 0;
  std::vector<QueuedOp> queued;
  std::shared_ptr<ObserverState> registry = std::make_shared<ObserverState>();
  ObserverServices services;
  rt::Runtime runtime;

  std::string subject = "pylora:11111111-2222-3333-4444-555555555555";
  fs::path docs;
  std::vector<fs::path> known;
  std::optional<std::int64_t> stop_at;
  std::optional<std::int64_t> user_change_at;
  std::function<bool(std::int64_t)> game_runs = [](std::int64_t) { return true; };
  // This has no default. A test that plays with the fixture's snapshot hook must set it first,
  // because calling an empty std::function throws.
  std::function<std::optional<FileSnapshot>(std::size_t, std::int64_t)> snapshot_at;
  std::vector<std::int64_t> snapshot_times;
  std::vector<std::string> steps;  // the restore-outcome steps run
};

TEST_F(ObserverSession, StoppedAfterTenMinutesItReportsAndProposesTheChangedFolder) {
  store_row("unknown");
  const fs::path save = docs / "Studio" / "Game" / "Saves";
  const fs::path other = docs / "Other";
  snapshot_at = [&](std::size_t i, std::int64_t) {
    FileSnapshot s = writes(save, i);
    s[other / "notes.txt"] = {1, 1};  // never changes
    return s;
  };
  stop_at = 600;
  play();

  // The stop falls on 600, which is also a multiple of 120, yet only one snapshot is taken then.
  // Six snapshots give five comparisons.
  EXPECT_EQ(snapshot_times, (std::vector<std::int64_t>{0, 120, 240, 360, 480, 600}))
      << "baseline, every 120 s while running, and the final one";
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, subject);
  EXPECT_EQ(sent[0].os, "windows");
  ASSERT_EQ(sent[0].observations.size(), 1u);
  const SaveObservation& o = sent[0].observations[0];
  // The path is reported relative to a named folder, so it means the same on another device. The
  // row further down keeps the absolute path instead.
  EXPECT_EQ(o.path_template, "<winDocuments>/Studio/Game/Saves");
  EXPECT_EQ(o.kind, "save");
  EXPECT_EQ(o.pattern, "*.sav");
  EXPECT_EQ(o.signal, "observed");
  EXPECT_EQ(o.origin, "heuristic");

  const auto r = row();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->detection, "candidate");
  EXPECT_EQ(r->candidate_path, save.string());
  EXPECT_EQ(r->path_level, 4);
  EXPECT_EQ(steps, (std::vector<std::string>{"launch " + subject, "exit " + subject}));
}

TEST_F(ObserverSession, ShortOrUnseenGamesAndEqualSnapshotsReportNothing) {
  struct Case {
    const char* name;
    WatchTarget target;
    std::function<bool(std::int64_t)> runs;
    std::function<std::optional<FileSnapshot>(std::size_t, std::int64_t)> snapshots;
  };
  const fs::path save = docs / "Game";
  const auto changing = [save](std::size_t i, std::int64_t) { return writes(save, i); };
  // The marker alone names a folder, but nothing in it changed.
  const auto equal = [save](std::size_t, std::int64_t) {
    return std::optional<FileSnapshot>({{save / "slot1.sav", {5, 5}}, {save / "steam_autocloud.vdf", {5, 5}}});
  };
  // One snapshot fails in the middle of an otherwise quiet session; read as
  // empty it would make every file look changed twice.
  const auto one_fails = [equal](std::size_t i, std::int64_t t) { return i == 2 ? std::nullopt : equal(i, t); };
  // The first two cases use the changing files, so only the length of play or the missing sighting
  // can hold back the report. The last two run a full 900 s, so there only the unchanged files
  // can.
  const Case cases[] = {
      {"a game ended within two minutes", ExecutablePathTarget{"/g/game.exe"}, [](std::int64_t t) { return t < 60; },
       changing},
      {"a game never seen", ExecutablePathTarget{"/g/game.exe"}, [](std::int64_t) { return false; }, changing},
      {"equal snapshots", UntrackedTarget{}, [](std::int64_t) { return true; }, equal},
      {"a failed snapshot is skipped", UntrackedTarget{}, [](std::int64_t) { return true; }, one_fails},
  };
  for (const auto& c : cases) {
    store_row("unknown");
    // The index must start at 0 again for each case, because one_fails picks the snapshot with
    // index 2.
    snapshot_times.clear();
    game_runs = c.runs;
    snapshot_at = c.snapshots;
    stop_at = 900;
    play(c.target);
    EXPECT_TRUE(reports().empty()) << c.name;
    // The observer has moved the row from "unknown" to "observing", and without a finding it stays
    // there.
    EXPECT_EQ(row()->detection, "observing") << c.name;
  }
}

TEST_F(ObserverSession, RejectedKnownAndSettledRows) {
  const fs::path a = docs / "A";
  const fs::path b = docs / "B";
  const fs::path c = docs / "C";
  snapshot_at = [&](std::size_t i, std::int64_t) {
    FileSnapshot s = writes(a, i);
    // merge() moves entries whose path is not there yet; the three folders share no path, so none
    // is lost.
    s.merge(writes(b, i));
    s.merge(writes(c, i));
    return s;
  };
  game_runs = [](std::int64_t t) { return t < 400; };

  // A is rejected, B known: only C is reported and proposed.
  store_row("observing", std::nullopt, json::to_text(std::vector<std::string>{a.string()}));
  known = {b};
  // All three folders change alike, so A and B can be missing from the report only because of the
  // rejected list and the known folders.
  play(ExecutablePathTarget{"/g/game.exe"});
  ASSERT_EQ(reports().size(), 1u);
  ASSERT_EQ(reports()[0].observations.size(), 1u);
  EXPECT_EQ(reports()[0].observations[0].path_template, "<winDocuments>/C");
  EXPECT_EQ(row()->candidate_path, c.string());

  // A row already holding a candidate gets the report, no new proposal.
  known.clear();
  store_row("candidate", b.string());
  play(ExecutablePathTarget{"/g/game.exe"});
  // This is the total over both plays: the report from above plus one more.
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1].observations.size(), 3u) << "this row rejects nothing";
  // A comes first among the candidates and is no longer rejected, so a fresh proposal would not
  // have been B. The value shows that the pending candidate was left alone.
  EXPECT_EQ(row()->candidate_path, b.string());
  EXPECT_EQ(row()->detection, "candidate");
}

TEST_F(ObserverSession, TheRankingChoosesAndIsKeptOnTheRow) {
  const fs::path a = docs / "A";
  const fs::path b = docs / "B";
  const fs::path c = docs / "C";
  snapshot_at = [&](std::size_t i, std::int64_t) {
    FileSnapshot s = writes(a, i);
    s.merge(writes(b, i));
    s.merge(writes(c, i));
    return s;
  };
  game_runs = [](std::int64_t t) { return t < 400; };
  struct Case {
    const char* name;
    std::map<fs::path, float> scores;
    fs::path chosen;
  };
  // The candidates arrive in the order a, b, c. In the second case b and c tie at 0.7 and b wins
  // by coming earlier, while a, earlier still, has no score. In the third, 0.1 for c is enough to
  // beat a and b, which have none.
  const Case cases[] = {
      {"the highest score", {{a, 0.2f}, {b, 0.9f}, {c, 0.5f}}, b},
      {"equal scores: the earlier candidate", {{b, 0.7f}, {c, 0.7f}}, b},
      {"an unscored folder never beats a scored one", {{c, 0.1f}}, c},
  };
  std::vector<std::size_t> sizes;
  for (const auto& k : cases) {
    // The hook refers to the loop's current case, which works because play() runs the observer to
    // its end within the same round.
    services.rank = [&](RankRequestInput input) -> rt::Task<std::optional<ObservedRanking>> {
      EXPECT_EQ(input.subject, subject);
      EXPECT_EQ(input.level, 4);
      EXPECT_FALSE(input.confirmed);
      sizes.push_back(input.candidates.size());
      for (const auto& cand : input.candidates) {
        EXPECT_EQ(cand.reason, "written while you played");
        EXPECT_EQ(cand.level, std::optional<std::uint8_t>(4));
      }
      co_return ObservedRanking{"f1n9erpr1nt", RankScores{"model-7", k.scores}};
    };
    // A row without a candidate is needed in each round. With the previous winner still on it, the
    // observer would report but make no new proposal.
    store_row("observing");
    play(ExecutablePathTarget{"/g/game.exe"});
    const auto r = row();
    EXPECT_EQ(r->candidate_path, k.chosen.string()) << k.name;
    EXPECT_EQ(r->rank_fingerprint, "f1n9erpr1nt") << k.name;
    EXPECT_EQ(r->rank_model, "model-7") << k.name;
    EXPECT_EQ(r->rank_scores, rank_scores_to_json(RankScores{"model-7", k.scores})) << k.name;
    EXPECT_TRUE(r->rank_at) << k.name;
  }
  // The ranking was asked once per play and was offered all three folders each time.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 3}));

  // No answer: the first accepted candidate.
  services.rank = [](RankRequestInput) -> rt::Task<std::optional<ObservedRanking>> { co_return std::nullopt; };
  // The new row also clears the ranking of the last round, so the missing fingerprint below means
  // that this play stored none.
  store_row("observing");
  play(ExecutablePathTarget{"/g/game.exe"});
  EXPECT_EQ(row()->candidate_path, a.string());
  EXPECT_FALSE(row()->rank_fingerprint);
}

TEST_F(ObserverSession, AnUntrackedGameIsAnalysedAfterSixHoursAndATitleWithoutARowGetsNoProposal) {
  snapshot_at = [&](std::size_t i, std::int64_t) { return writes(docs / "Game", i); };
  play();
  // Six hours are 21,600 s. Nothing else ends this play, as stop_at is unset and the target is
  // untracked.
  EXPECT_EQ(snapshot_times.back(), 21'600);
  ASSERT_EQ(reports().size(), 1u) << "reported although no row exists";
  EXPECT_FALSE(row()) << "no row is made";
}

// A game that names its own Wine prefix is watched, reported and proposed
// by that prefix's Windows folders, not by the default prefix's.
TEST_F(ObserverSession, AGameInItsOwnPrefixIsWatchedInThatPrefix) {
  const fs::path prefix_docs = game_in_own_prefix();
  store_row("unknown");

  const fs::path save = prefix_docs / "Hollow" / "Saves";
  std::vector<fs::path> watched;
  // The fixture's own hook expects the default Documents folder as the sole root, so it has to be
  // replaced here. The replacement records the roots and keeps the index rule, with 0 for the
  // baseline.
  services.snapshot = [&](std::vector<fs::path> roots) -> rt::Task<std::optional<FileSnapshot>> {
    watched = roots;
    snapshot_times.push_back(elapsed());
    co_return writes(save, snapshot_times.size() - 1);
  };
  stop_at = 600;
  play();

  ASSERT_FALSE(watched.empty());
  EXPECT_EQ(watched.front(), prefix_docs);
  for (const auto& root : watched) EXPECT_NE(root, docs) << "the default prefix's folder is watched";
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].observations.size(), 1u);
  // The template reads just as it would for a game in the default prefix; the prefix itself does
  // not appear in it.
  EXPECT_EQ(sent[0].observations[0].path_template, "<winDocuments>/Hollow/Saves");
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->candidate_path, save.string());
}

TEST_F(ObserverSession, AUserChangeEndsTheObserverWithoutAReport) {
  store_row("unknown");
  snapshot_at = [&](std::size_t i, std::int64_t) { return writes(docs / "Game", i); };
  user_change_at = 600;
  play();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(row()->detection, "observing");
  // The change arrives with the sleep that reaches 600. An ordinary stop at that time still takes
  // a last snapshot, as the ten-minute test shows; here the last one remains that of 480.
  EXPECT_EQ(snapshot_times.back(), 480) << "no final snapshot";
  EXPECT_EQ(steps, std::vector<std::string>{"launch " + subject}) << "no outcome for the next user";
}

// ---- setting a save folder

class SetSaveFolder : public ObserverSession {
 protected:
  void SetUp() override {
    ObserverSession::SetUp();
    const char* old = std::getenv("HOME");
    // The value is copied before HOME is changed, because setenv() may invalidate the pointer from
    // getenv(). HOME belongs to the whole process, so TearDown() has to put it back for later
    // tests.
    saved_home = old ? old : "";
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home.c_str(), 1);
    ObserverSession::TearDown();
  }
  // Goes straight through the engine without an observer, so no snapshot or ranking is involved.
  Status set(const fs::path& folder) {
    return pq::testing::run_task(runtime, set_save_folder(services.engine, subject, folder.string()));
  }
  // Flattens the observations of all reports so far in the order the service received them, so the
  // list grows with each call to set() in a test.
  std::vector<std::pair<std::string, std::string>> signals() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : reports())
      for (const auto& o : r.observations) out.emplace_back(o.signal, o.path_template);
    return out;
  }
  std::string saved_home;
};

TEST_F(SetSaveFolder, ConfirmsTheFolderAndReportsWhatTheUserDecided) {
  const fs::path chosen = dir.path() / "home" / "Games" / "Chosen";
  const fs::path proposed = dir.path() / "home" / "Games" / "Proposed";
  fs::create_directories(chosen);

  // Not a folder: nothing changes.
  store_row("candidate", proposed.string());
  testing::spit(dir.path() / "home" / "file.txt", "x");
  // The missing path and the plain file get the same message, and the check comes before any
  // write, so the proposal survives.
  for (const fs::path& bad : {dir.path() / "home" / "missing", dir.path() / "home" / "file.txt"}) {
    auto failed = set(bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), bad.string() + " is not a folder on this device.");
  }
  EXPECT_EQ(row()->detection, "candidate");

  // A pending proposal passed over is reported as rejected; the ranking goes.
  SaveState ranked = *row();
  // The ranking fields and the rejected list are filled in first, so that the check for empty
  // fields below proves they were cleared and not just never set.
  ranked.rank_fingerprint = "f";
  ranked.rank_scores = "{}";
  ranked.rank_model = "m";
  ranked.rank_at = "2026-01-01T00:00:00Z";
  ranked.rejected_paths = "[\"/x\"]";
  ASSERT_TRUE(cache_db::store_save_state(cache, ranked).ok());
  ASSERT_TRUE(set(chosen).ok());
  auto r = row();
  EXPECT_EQ(r->save_path, chosen.string());
  EXPECT_EQ(r->detection, "confirmed");
  // A folder set by the user gets level 0, where one found by the observer gets 4.
  EXPECT_EQ(r->path_level, 0);
  EXPECT_FALSE(r->candidate_path || r->rejected_paths || r->rank_fingerprint || r->rank_scores || r->rank_model ||
               r->rank_at);
  // The rejection is sent before the confirmation. The proposed folder was never created on disk,
  // so it need not exist to be reported.
  EXPECT_EQ(signals(), (std::vector<std::pair<std::string, std::string>>{{"rejected", "<home>/Games/Proposed"},
                                                                         {"confirmed", "<home>/Games/Chosen"}}));
  EXPECT_EQ(reports()[0].observations[0].origin, "manual");

  // Already confirmed: never "rejected", whatever the old candidate.
  SaveState again = *row();
  again.candidate_path = proposed.string();
  ASSERT_TRUE(cache_db::store_save_state(cache, again).ok());
  ASSERT_TRUE(set(chosen).ok());
  // Two signals came from the first call and one from this one. The leftover candidate differs
  // from the chosen folder, yet the row's "confirmed" state keeps it from being reported as
  // rejected.
  EXPECT_EQ(signals().size(), 3u);
  EXPECT_EQ(signals().back().first, "confirmed");
}

TEST_F(SetSaveFolder, TheProposedFolderItselfAndASubjectWithoutARow) {
  const fs::path chosen = dir.path() / "home" / "Games" / "Chosen";
  fs::create_directories(chosen);
  store_row("candidate", chosen.string());
  ASSERT_TRUE(set(chosen).ok());
  // Choosing the very folder that was proposed passes nothing over, so there is no "rejected"
  // signal.
  EXPECT_EQ(signals(), (std::vector<std::pair<std::string, std::string>>{{"confirmed", "<home>/Games/Chosen"}}));

  subject = "pylora:aaaaaaaa-2222-3333-4444-555555555555";
  ASSERT_FALSE(row());
  ASSERT_TRUE(set(chosen).ok());
  const auto r = row();
  // Setting a folder creates the missing row, unlike an observed session, which leaves a subject
  // without a row as it is.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->detection, "confirmed");
  EXPECT_EQ(r->save_path, chosen.string());
  // The expected state is computed by the same classification as in the product code, so the test
  // checks that a new row agrees with it and does not pin a fixed text.
  EXPECT_EQ(r->state, sync_state_text(classify_save_status(*r, std::nullopt, true).state));
}

// A game in its own prefix tells the folders the user turned down and chose
// by that prefix's Windows folders.
TEST_F(SetSaveFolder, AGameInItsOwnPrefixReportsItsFoldersByThatPrefix) {
  // The helper switches the subject to the external game, so it has to run before the row is
  // stored.
  const fs::path prefix_docs = game_in_own_prefix();
  const fs::path proposed = prefix_docs / "Hollow" / "Auto";
  const fs::path chosen = prefix_docs / "Hollow" / "Saves";
  fs::create_directories(proposed);
  fs::create_directories(chosen);
  store_row("candidate", proposed.string());
  ASSERT_TRUE(set(chosen).ok());
  // Both folders also lie below the home folder, but the prefix's Documents folder is what names
  // them, not <home>.
  EXPECT_EQ(signals(), (std::vector<std::pair<std::string, std::string>>{
                           {"rejected", "<winDocuments>/Hollow/Auto"}, {"confirmed", "<winDocuments>/Hollow/Saves"}}));
}

TEST_F(SetSaveFolder, OfflineTheReportsWaitInTheQueue) {
  const fs::path chosen = dir.path() / "home" / "Games" / "Chosen";
  fs::create_directories(chosen);
  store_row("candidate", (dir.path() / "home" / "Games" / "Other").string());
  testing::ScriptedSession offline{"observer-test-token", "acc",
                                   "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api"};
  // The copy keeps the cache and queue hooks of the fixture and swaps only the session, so the row
  // and the queue can still be checked there. The session points to an unused local port, so its
  // requests cannot connect.
  auto engine = std::make_shared<SaveEngine>(*services.engine);
  engine->session = &offline;
  ASSERT_TRUE(pq::testing::run_task(runtime, set_save_folder(engine, subject, chosen.string())).ok());
  EXPECT_EQ(row()->detection, "confirmed");
  // The call succeeds and the row is confirmed although nothing could be sent. The two signals
  // wait as separate operations, in the same order as they would be sent online.
  ASSERT_EQ(queued.size(), 2u);
  const auto* first = std::get_if<ObserveRequest>(&queued[0].value);
  const auto* second = std::get_if<ObserveRequest>(&queued[1].value);
  // get_if() gives null when the operation holds another type, so this must be asserted before the
  // pointers are used.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->observations.at(0).signal, "rejected");
  EXPECT_EQ(second->observations.at(0).signal, "confirmed");
}

}  // namespace
}  // namespace pq::save_sync
