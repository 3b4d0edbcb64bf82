// Detection beyond the observer's hooks, on real folders and a real cache:
// confirming emulator and launcher-declared folders, storing a ranking answer
// and re-detecting, a subject's ranking entry, the Steam app of a subject,
// the stored scores' text, detection contexts, observations and the folder a
// picker starts in.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/external_games.hpp"
#include "json/codec.hpp"
#include "save_sync/detection/detection.hpp"
#include "save_sync/detection/observe.hpp"
#include "save_sync/detection/ranking.hpp"
#include "save_sync/state.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

// The context's candidates in their order without the rejected folders; the
// first is the best.
DetectedCandidates in_order_chooser(const ChooserInput& input) {
  // With no candidate left after the rejections, the result keeps its defaults and so proposes no
  // folder.
  DetectedCandidates out;
  for (const auto& candidate : input.context.folder_candidates) {
    // The comparison goes through same_folder instead of plain path equality, so this chooser
    // shares the code's own idea of when two spellings mean one folder.
    const bool rejected = std::any_of(input.rejected.begin(), input.rejected.end(),
                                      [&](const auto& folder) { return same_folder(folder, candidate.path); });
    if (!rejected) out.candidates.push_back(candidate);
  }
  if (!out.candidates.empty()) {
    // The folder, its level and its restore flag are taken from one candidate, so the three
    // describe the same folder.
    const auto& best = out.candidates.front();
    out.best = best.path;
    out.level = best.level;
    out.restore_safe = best.restore_safe;
  }
  return out;
}

namespace fs = std::filesystem;
using records::LibrarySource;
using records::MirrorEntry;
using records::SavePathCandidate;

// Without a level argument the candidate's level stays empty. The ranking and decision tests pass
// one because they check which level ends up in the result.
SavePathCandidate candidate(const fs::path& path, std::string reason, std::optional<std::uint8_t> level = {}) {
  SavePathCandidate c;
  c.path = path;
  c.reason = std::move(reason);
  c.level = level;
  return c;
}

// The key is the same for each entry, so the subject that a test expects in the mirror has to come
// from the separate subject argument.
MirrorEntry mirror_entry(LibrarySource source, const std::vector<SavePathCandidate>& candidates) {
  MirrorEntry entry;
  entry.key = "k:1";
  entry.source = source;
  // The entry holds its candidates as untyped JSON under "candidates", so the typed list is
  // written to text and parsed again as a generic value.
  entry.other["candidates"] = json::from_text<json::Value>(json::to_text(candidates)).value();
  return entry;
}

// Records every mirror write and answers with `answer`.
struct MirrorCalls {
  std::vector<std::pair<std::string, std::string>> calls;
  // Left at its default, the answer counts as success. A test sets an error here to see how a
  // failed write is passed on.
  Status answer;
  MirrorSaveFolder hook() {
    // The lambda captures this, so the MirrorCalls object has to outlive the hook. The answer is
    // read at the time of the call, not when the hook is made.
    return [this](const cache_db::LocalCache&, const std::string& subject, const std::string& folder) {
      calls.emplace_back(subject, folder);
      return answer;
    };
  }
};

// Real directories for the confirmation tests, because a folder has to exist to be confirmed.
// "missing" is left out on purpose, and "states/battery" gives a battery folder nested inside a
// state folder.
struct Folders {
  Folders() {
    for (auto* name : {"battery", "states", "states/battery", "declared", "declared2", "rom", "other"})
      fs::create_directories(dir / name);
  }
  std::string at(const char* name) const { return (dir / name).string(); }
  pq::testing::TempDir dir;
};

// Runs an unconfirmed emulator row through the confirmation. Either the row becomes confirmed with
// one mirror write, or row and mirror both stay exactly as they were.
TEST(ConfirmEmulatorFolder, UnconfirmedRows) {
  Folders f;
  const std::string missing = f.at("missing");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> candidates;  // path, reason
    // A value here also makes the row start as "candidate"; without one it starts as "observing".
    std::optional<std::string> candidate_path;
    // JSON text of an array of folders, in the form the row stores it.
    std::optional<std::string> rejected;
    std::optional<std::string> save_path;  // expected; none: the row stays unconfirmed
    std::optional<std::string> state_path;
  };
  // A battery folder wins over a state folder whatever their order: in the second case the states
  // are listed first, yet battery becomes the save folder and states the state folder. If the
  // battery folder lies inside the states, no separate state folder is set. In the rejection case
  // the text ends in "/" and still matches the listed folder without it.
  const std::vector<Case> cases = {
      {"only a save-state folder",
       {{f.at("states"), "emulator save states"}},
       std::nullopt,
       std::nullopt,
       f.at("states"),
       std::nullopt},
      {"battery and states apart",
       {{f.at("states"), "emulator save states"}, {f.at("battery"), "emulator battery saves"}},
       std::nullopt,
       std::nullopt,
       f.at("battery"),
       f.at("states")},
      {"battery inside the state folder",
       {{f.at("states"), "emulator save states"}, {f.at("states/battery"), "emulator battery saves"}},
       std::nullopt,
       std::nullopt,
       f.at("states/battery"),
       std::nullopt},
      {"a save next to the ROM counts as battery",
       {{f.at("rom"), "save next to the ROM"}},
       std::nullopt,
       std::nullopt,
       f.at("rom"),
       std::nullopt},
      {"a rejected battery folder gives way to the states",
       {{f.at("battery"), "emulator battery saves"}, {f.at("states"), "emulator save states"}},
       std::nullopt,
       "[\"" + f.at("battery") + "/\"]",
       f.at("states"),
       std::nullopt},
      {"a missing battery folder is never chosen",
       {{missing, "emulator battery saves"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"the proposed folder when it is listed",
       {{f.at("other"), "heuristic"}},
       f.at("other"),
       std::nullopt,
       f.at("other"),
       std::nullopt},
      {"a listed proposed folder that is gone",
       {{missing, "heuristic"}},
       missing,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a proposed folder that is not listed",
       {{f.at("other"), "heuristic"}},
       f.at("rom"),
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SavePathCandidate> list;
    for (const auto& [path, reason] : c.candidates) list.push_back(candidate(path, reason));
    SaveState row;
    row.subject = "external:e";
    row.detection = c.candidate_path ? "candidate" : "observing";
    row.candidate_path = c.candidate_path;
    row.rejected_paths = c.rejected;
    // Starting at 4 makes the later check for 1 meaningful, since it shows that confirming
    // overwrites the level.
    row.path_level = 4;
    // A full copy lets the unconfirmed cases compare the whole row, so a change to a single field
    // would be noticed.
    const SaveState before = row;
    MirrorCalls mirror;
    // An empty cache is enough here because the hook takes the write and ignores its cache
    // argument.
    ASSERT_TRUE(
        confirm_emulator_save_folder({}, row, mirror_entry(LibrarySource::Emulator, list), "external:e", mirror.hook())
            .ok());
    // The checks further down dereference the expected save folder, so cases without one have to
    // leave the loop here.
    if (!c.save_path) {
      EXPECT_EQ(row, before);
      EXPECT_TRUE(mirror.calls.empty());
      continue;
    }
    EXPECT_EQ(row.detection, "confirmed");
    EXPECT_EQ(row.save_path, c.save_path);
    EXPECT_EQ(row.state_path, c.state_path);
    EXPECT_EQ(row.candidate_path, std::nullopt);
    EXPECT_EQ(row.path_level, 1);
    // This must be an ASSERT: without a recorded call, reading calls[0] below would be out of
    // bounds.
    ASSERT_EQ(mirror.calls.size(), 1u);
    // The mirror is given the save folder, not the state folder, also in the case where the row
    // gets both.
    EXPECT_EQ(mirror.calls[0], std::make_pair(std::string("external:e"), *c.save_path));
  }
}

// A confirmed emulator row may still be completed in two ways: a confirmed state folder makes room
// for the battery folder, or a battery folder gains its state folder. The status stays "confirmed"
// throughout.
TEST(ConfirmEmulatorFolder, ConfirmedRowsAreOnlyCompleted) {
  Folders f;
  // The states come first in the list, so a battery folder that wins cannot owe it to its
  // position.
  const std::vector<SavePathCandidate> both = {candidate(f.at("states"), "emulator save states"),
                                               candidate(f.at("battery"), "emulator battery saves")};
  struct Case {
    const char* name;
    std::string save_path;
    std::optional<std::string> state_path;
    std::string want_save;
    std::optional<std::string> want_state;
    // The digest goes as soon as either folder changes, while the mirror is written only when the
    // save folder changes. That is why the third case clears the digest without a mirror call.
    bool digest_cleared;
    bool mirrored;
  };
  // In the second case "states/" is recognised as the listed "states" and moves to the state field
  // as it was written, with its separator. In the fourth case the save folder is the parent of
  // "states", so the states are already covered and neither row nor digest changes.
  const std::vector<Case> cases = {
      {"the state folder was confirmed: the battery folder takes its place", f.at("states"), std::nullopt,
       f.at("battery"), f.at("states"), true, true},
      {"the same, written with a trailing separator", f.at("states") + "/", std::nullopt, f.at("battery"),
       f.at("states") + "/", true, true},
      {"a battery folder gets the state folder beside it", f.at("battery"), std::nullopt, f.at("battery"),
       f.at("states"), true, false},
      {"a folder holding the state folder keeps none", f.dir.path().string(), std::nullopt, f.dir.path().string(),
       std::nullopt, false, false},
      {"a row with a state folder is left alone", f.at("battery"), f.at("other"), f.at("battery"), f.at("other"), false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState row;
    row.detection = "confirmed";
    row.save_path = c.save_path;
    row.state_path = c.state_path;
    // A digest is present beforehand so that each case can tell a cleared one from one that was
    // kept.
    row.local_sha256 = "digest";
    MirrorCalls mirror;
    ASSERT_TRUE(
        confirm_emulator_save_folder({}, row, mirror_entry(LibrarySource::Emulator, both), "s", mirror.hook()).ok());
    EXPECT_EQ(row.save_path, c.want_save);
    EXPECT_EQ(row.state_path, c.want_state);
    EXPECT_EQ(row.local_sha256, c.digest_cleared ? std::nullopt : std::optional<std::string>("digest"));
    EXPECT_EQ(row.detection, "confirmed");
    EXPECT_EQ(mirror.calls.size(), c.mirrored ? 1u : 0u);
  }

  // The confirmed state folder without any other battery folder stays as it is.
  SaveState row;
  row.detection = "confirmed";
  row.save_path = f.at("states");
  const SaveState before = row;
  ASSERT_TRUE(
      confirm_emulator_save_folder(
          {}, row, mirror_entry(LibrarySource::Emulator, {candidate(f.at("states"), "emulator save states")}), "s", {})
          .ok());
  EXPECT_EQ(row, before);
}

// The confirmation applies to emulator entries alone, and an error from the mirror write becomes
// the result of the call.
TEST(ConfirmEmulatorFolder, OtherSourcesAndMirrorFailures) {
  Folders f;
  const std::vector<SavePathCandidate> list = {candidate(f.at("battery"), "emulator battery saves")};
  SaveState row;
  row.detection = "observing";
  const SaveState before = row;
  MirrorCalls mirror;
  // The same row and list are confirmed further down with an emulator entry, so the source is the
  // only thing that holds these three back.
  for (auto source : {LibrarySource::Steam, LibrarySource::Manual, LibrarySource::Minecraft}) {
    ASSERT_TRUE(confirm_emulator_save_folder({}, row, mirror_entry(source, list), "s", mirror.hook()).ok());
    EXPECT_EQ(row, before);
  }
  EXPECT_TRUE(mirror.calls.empty());

  mirror.answer = err("Failed to store the external game: disk full");
  auto result = confirm_emulator_save_folder({}, row, mirror_entry(LibrarySource::Emulator, list), "s", mirror.hook());
  ASSERT_FALSE(result.ok());
  // The mirror's message arrives unchanged, without a prefix of its own from the confirmation.
  EXPECT_EQ(result.error(), "Failed to store the external game: disk full");
}

// Folders that a launcher declares are confirmed directly for Minecraft, CurseForge and Hytale
// entries, but not for Steam or emulator entries and not on a row that is already confirmed.
TEST(ConfirmDeclaredFolder, LauncherSourcesOnly) {
  Folders f;
  // The first entry exists but has another reason, and the second has the right reason but is not
  // on disk. The first usable folder is therefore "declared", and "declared2" follows once that
  // one is rejected.
  const std::vector<SavePathCandidate> list = {candidate(f.at("other"), "heuristic"),
                                               candidate(f.at("missing"), "declared by the launcher"),
                                               candidate(f.at("declared"), "declared by the launcher"),
                                               candidate(f.at("declared2"), "declared by the launcher")};
  struct Case {
    const char* name;
    LibrarySource source;
    std::string detection;
    std::optional<std::string> rejected;
    std::optional<std::string> want;
  };
  // The starting status may be "candidate", "unknown" or "observing". With both declared folders
  // rejected the row stays as it is; the proposed heuristic folder is not taken instead.
  const std::vector<Case> cases = {
      {"minecraft", LibrarySource::Minecraft, "candidate", std::nullopt, f.at("declared")},
      {"curseforge", LibrarySource::Curseforge, "unknown", std::nullopt, f.at("declared")},
      {"hytale with the first declared folder rejected", LibrarySource::Hytale, "observing",
       "[\"" + f.at("declared") + "\"]", f.at("declared2")},
      {"hytale with every declared folder rejected", LibrarySource::Hytale, "observing",
       "[\"" + f.at("declared") + "\",\"" + f.at("declared2") + "\"]", std::nullopt},
      {"steam", LibrarySource::Steam, "observing", std::nullopt, std::nullopt},
      {"emulator", LibrarySource::Emulator, "observing", std::nullopt, std::nullopt},
      {"already confirmed", LibrarySource::Minecraft, "confirmed", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveState row;
    row.detection = c.detection;
    // The row already proposes a listed, existing folder. The declared one has to replace it, and
    // the proposal has to be cleared.
    row.candidate_path = f.at("other");
    row.rejected_paths = c.rejected;
    const SaveState before = row;
    MirrorCalls mirror;
    ASSERT_TRUE(confirm_declared_save_folder({}, row, mirror_entry(c.source, list), "external:m", mirror.hook()).ok());
    if (!c.want) {
      EXPECT_EQ(row, before);
      EXPECT_TRUE(mirror.calls.empty());
      continue;
    }
    EXPECT_EQ(row.save_path, c.want);
    EXPECT_EQ(row.detection, "confirmed");
    EXPECT_EQ(row.candidate_path, std::nullopt);
    EXPECT_EQ(row.path_level, 1);
    ASSERT_EQ(mirror.calls.size(), 1u);
    EXPECT_EQ(mirror.calls[0].second, *c.want);
  }
}

// Checks when the builder for a ranking request is called and what it is given. A limit on entries
// already collected stops it, unless the call is forced.
TEST(RankWorkItem, CapAndInputs) {
  // The context stays empty, so the two candidates the builder sees can only come from the
  // detection result.
  const SaveDetectionContext context;
  SaveState row;
  row.detection = "confirmed";
  row.rank_fingerprint = "fp";
  // Written with the offset "+00:00", while the check below parses the same moment with "Z"; both
  // must give the same seconds.
  row.rank_at = "2026-01-02T03:04:05+00:00";
  DetectedCandidates detected;
  detected.candidates = {candidate("/a", "x", 4), candidate("/b", "x", 4)};
  detected.level = 4;

  int calls = 0;
  std::optional<RankRequestInput> seen_confirmed;
  bool seen_force = false;
  std::optional<UtcTime> seen_last;
  std::size_t seen_count = 0;
  // What holds for each call is checked inside the builder, and what differs between cases is
  // copied out. It returns an entry every time, so an empty result means that the builder was not
  // called.
  RankRequestBuilder build = [&](const RankRequestInput& in) -> std::optional<PreparedRankEntry> {
    ++calls;
    seen_force = in.force;
    seen_last = in.last_ranked;
    seen_count = in.candidates.size();
    EXPECT_TRUE(in.confirmed);
    EXPECT_EQ(in.rank_fingerprint, "fp");
    EXPECT_EQ(in.level, 4);
    EXPECT_EQ(in.subject, "pylora:s");
    return PreparedRankEntry{.fingerprint = "new"};
  };

  struct Case {
    // How many entries have been collected before this one.
    std::size_t collected;
    bool force;
    bool built;
  };
  // The limit is 25: with 24 collected a further entry is built, with 25 it is not. Force lifts
  // the limit, even with 400 collected.
  for (const Case c : {Case{0, false, true}, Case{24, false, true}, Case{25, false, false}, Case{40, false, false},
                       Case{25, true, true}, Case{400, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.collected << " collected, force " << c.force);
    // The counter is shared by all cases through the lambda's capture, so it starts from zero for
    // each.
    calls = 0;
    auto entry = rank_work_item("pylora:s", context, row, detected, c.collected, c.force, build);
    EXPECT_EQ(calls, c.built ? 1 : 0);
    EXPECT_EQ(entry.has_value(), c.built);
    if (c.built) {
      EXPECT_EQ(seen_force, c.force);
      EXPECT_EQ(seen_count, 2u);
      ASSERT_TRUE(seen_last);
      EXPECT_EQ(seen_last->secs, parse_rfc3339("2026-01-02T03:04:05Z")->secs);
    }
  }

  // A time that cannot be parsed counts as no earlier ranking. The entry is still built, and the
  // builder gets an empty last time.
  row.rank_at = "yesterday";
  ASSERT_TRUE(rank_work_item("pylora:s", context, row, detected, 0, false, build));
  EXPECT_EQ(seen_last, std::nullopt);
}

// Gives each ranking test its own cache on disk, two existing folders and a recorder for the
// events that a changed row sends.
struct RankingStoreTest : ::testing::Test {
  void SetUp() override {
    auto c = cache_db::prepare_local_cache(dir.path() / "data", "acc");
    // A failed ASSERT leaves SetUp at once, so the result is not dereferenced when there is no
    // cache.
    ASSERT_TRUE(c.ok()) << c.error();
    rows.cache = *c;
    rows.events = &events;
    fs::create_directories(folder_a);
    fs::create_directories(folder_b);
  }
  void store(const SaveState& row) { ASSERT_TRUE(cache_db::store_save_state(rows.cache, row).ok()); }
  // The first dereference opens the load result and the second the optional row, so the row must
  // exist. The test for a missing row calls the load function itself.
  SaveState stored(const std::string& subject) { return **cache_db::load_save_state(rows.cache, subject); }
  SaveState new_row(const std::string& subject, const std::string& detection) {
    // The row is prepared from nothing but its subject, then given the status that the test needs.
    SaveState row = prepare_save_row(std::nullopt, subject, std::nullopt, std::nullopt, std::nullopt);
    row.detection = detection;
    return row;
  }
  RankWorkItem item(const std::string& subject) {
    RankWorkItem item;
    item.subject = subject;
    // Both folders share level 4 and folder_a comes first, so only a score can bring folder_b to
    // the front.
    item.context.folder_candidates = {candidate(folder_a, "x", 4), candidate(folder_b, "x", 4)};
    item.entry.fingerprint = "f1";
    item.installed = true;
    return item;
  }
  // A chooser that puts the best-scored folder first.
  CandidateChooser by_score() {
    // The lambda counts its calls in the fixture, which lets a test prove that the chooser was not
    // asked at all.
    return [this](const ChooserInput& in) {
      ++chooser_calls;
      DetectedCandidates out = in_order_chooser(in);
      if (in.scores && !out.candidates.empty()) {
        // The sort is stable, so folders with equal scores keep the order of the context. A folder
        // without a score counts as 0.
        std::stable_sort(out.candidates.begin(), out.candidates.end(), [&](const auto& x, const auto& y) {
          auto score = [&](const fs::path& p) {
            auto it = in.scores->scores.find(p);
            return it == in.scores->scores.end() ? 0.0f : it->second;
          };
          return score(x.path) > score(y.path);
        });
        // The proposal was taken from the front before sorting, so folder and level have to be
        // read again from the new front.
        out.best = out.candidates.front().path;
        out.level = out.candidates.front().level;
      }
      return out;
    };
  }

  pq::testing::TempDir dir;
  pq::testing::RecordingEvents events;
  SaveRows rows;
  // Both paths are built from dir, which is declared above them. Members are initialised in the
  // order of their declaration, so dir must stay first.
  fs::path folder_a = dir.path() / "a";
  fs::path folder_b = dir.path() / "b";
  int chooser_calls = 0;
};

// Follows a ranking answer through both of its effects: the scores are cached in the row, and the
// detection that runs afterwards uses them to propose a folder.
TEST_F(RankingStoreTest, StoresTheCacheAndProposesTheBestScoredFolder) {
  store(new_row("external:x", "observing"));
  // folder_b scores 0.75 against 0.25 and is proposed, although folder_a comes first in the
  // context.
  RankScores scores{"model-7", {{folder_a, 0.25f}, {folder_b, 0.75f}}};
  ASSERT_TRUE(store_folder_ranking(rows, {}, item("external:x"), scores, by_score()).ok());
  SaveState row = stored("external:x");
  EXPECT_EQ(row.rank_fingerprint, "f1");
  EXPECT_EQ(row.rank_model, "model-7");
  // The scores are stored as text and the model in its own field; parsing the two together has to
  // restore the original answer.
  EXPECT_EQ(parse_rank_scores(row.rank_scores, row.rank_model), scores);
  ASSERT_TRUE(row.rank_at);
  EXPECT_TRUE(last_ranked_at(row));
  EXPECT_EQ(row.detection, "candidate");
  EXPECT_EQ(row.candidate_path, folder_b.string());
  EXPECT_EQ(row.path_level, 4);
  EXPECT_EQ(row.state, "candidate");
  EXPECT_EQ(events.take().size(), 1u);
}

// A confirmed row still caches the answer but is not detected again, so even a score of 1.0 for
// another folder does not touch it.
TEST_F(RankingStoreTest, ConfirmedRowsKeepTheirFolder) {
  SaveState confirmed = new_row("external:c", "confirmed");
  confirmed.save_path = folder_a.string();
  store(confirmed);
  ASSERT_TRUE(store_folder_ranking(rows, {}, item("external:c"), {"m", {{folder_b, 1.0f}}}, by_score()).ok());
  SaveState row = stored("external:c");
  EXPECT_EQ(row.rank_fingerprint, "f1");
  EXPECT_EQ(row.detection, "confirmed");
  EXPECT_EQ(row.candidate_path, std::nullopt);
  // The chooser is not called at all, which is stronger than its proposal being dropped.
  EXPECT_EQ(chooser_calls, 0);
  EXPECT_TRUE(events.take().empty());

  // No row: nothing is created.
  ASSERT_TRUE(store_folder_ranking(rows, {}, item("external:none"), {}, by_score()).ok());
  EXPECT_EQ(*cache_db::load_save_state(rows.cache, "external:none"), std::nullopt);
}

// The ranking is saved first and the new detection committed later. A row that someone else
// changes in between keeps that change, and the detection result is discarded.
TEST_F(RankingStoreTest, AnotherWriterBetweenStoreAndCommitWins) {
  store(new_row("external:r", "observing"));
  // The chooser runs between the two writes, which makes it the place to imitate another task. It
  // loads the row, changes the message and stores the whole row again.
  CandidateChooser racing = [&](const ChooserInput& in) {
    SaveState other = stored("external:r");
    other.message = "written by another task";
    store(other);
    return in_order_chooser(in);
  };
  ASSERT_TRUE(store_folder_ranking(rows, {}, item("external:r"), {"m", {{folder_a, 1.0f}}}, racing).ok());
  SaveState row = stored("external:r");
  // The fingerprint survives because the other writer loaded a row that already held it, so the
  // ranking was stored before the chooser ran.
  EXPECT_EQ(row.rank_fingerprint, "f1");
  EXPECT_EQ(row.message, "written by another task");
  // The chooser did propose folder_a, but the commit was dropped: the status is unchanged and no
  // event is sent.
  EXPECT_EQ(row.detection, "observing");
  EXPECT_TRUE(events.take().empty());
}

// The summary passed in by the caller replaces the one cached in the row, and the row that is
// stored carries the newer one.
TEST_F(RankingStoreTest, TheCloudMapOutranksTheCachedSummary) {
  SaveState row = new_row("external:s", "observing");
  CloudSaveSummary cached;
  cached.subject = "external:s";
  cached.revision = 1;
  cached.cloud_save_id = "cached";
  row.summary = json::to_text(cached);
  store(row);
  // Copied from the cached summary, so the two share their subject and differ only in revision and
  // save id.
  CloudSaveSummary fresh = cached;
  fresh.revision = 2;
  fresh.cloud_save_id = "fresh";
  ASSERT_TRUE(
      store_folder_ranking(rows, {{"external:s", fresh}}, item("external:s"), {"m", {}}, in_order_chooser).ok());
  auto summary = parse_save_summary(stored("external:s"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->cloud_save_id, "fresh");
}

// Looks up a Steam app id through the server id in a stored game's "remote" part, for subjects of
// the form "external:" plus that id.
TEST(SteamAppOfSubject, MatchesTheServerIdOfSteamGames) {
  pq::testing::TempDir dir;
  auto cache = cache_db::prepare_local_cache(dir.path() / "data", "acc").value();
  // Writes the payload straight into the table, which gives the test full control over the JSON,
  // including an entry without "remote".
  auto put = [&](const std::string& key, const std::string& payload) {
    auto conn = cache_db::open_cache_connection(cache).value();
    auto st = conn.prepare(
        "INSERT OR REPLACE INTO external_game_local(external_id_key, payload, updated_at) VALUES(?1, ?2, 'now')");
    st->bind(1, key).bind(2, payload);
    ASSERT_TRUE(st->run().ok());
  };
  // This Epic game has the same server id as steam:440. The answer for srv-1 must be 440 and not
  // 9, so the source has to be part of the match.
  put("epic:9",
      R"({"key":"epic:9","source":"epic","title":"T","installed_here":false,"external_id":"9","remote":{"id":"srv-1"}})");
  put("steam:440",
      R"({"key":"steam:440","source":"steam","title":"T","installed_here":false,"external_id":"440","remote":{"id":"srv-1"}})");
  put("steam:620", R"({"key":"steam:620","source":"steam","title":"T","installed_here":false,"external_id":"620"})");
  put("steam:730",
      R"({"key":"steam:730","source":"steam","title":"T","installed_here":false,"external_id":"730","remote":{"id":"srv-3"}})");

  // steam:620 has no server id, and naming it by its key finds nothing. srv-3 belongs to steam:730
  // but is found only behind "external:", not bare or behind "pylora:".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"external:srv-1", "440"},        {"external:srv-3", "730"}, {"external:steam:620", std::nullopt},
      {"external:srv-9", std::nullopt}, {"srv-3", std::nullopt},   {"pylora:srv-3", std::nullopt},
  };
  for (const auto& [subject, want] : cases) EXPECT_EQ(steam_app_id_of_subject(cache, subject), want) << subject;
}

}  // namespace
}  // namespace pq::save_sync

namespace pq::save_sync {
namespace {

TEST(RankScoresText, WrittenSortedWithShortestFloats) {
  // JSON has no number for infinity, so that score is written as null. The float 0.1 has to appear
  // as 0.1 and not with the extra digits it would show as a double.
  RankScores scores{"e", {{"/b", 0.1f}, {"/a", 1.0f}, {"/c", std::numeric_limits<float>::infinity()}}};
  EXPECT_EQ(rank_scores_to_json(scores), R"({"/a":1.0,"/b":0.1,"/c":null})");
  EXPECT_EQ(rank_scores_to_json({}), "{}");
}

TEST(RankScoresText, ReadBack) {
  // One bad value, such as a null or a quoted number, makes the whole text unreadable, and so does
  // anything after the closing brace. Whitespace around the object is accepted, and an integer
  // such as 2 is read as 2.0. An empty object counts as no scores.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::map<std::string, float>>>> cases = {
      {std::nullopt, std::nullopt},
      {"{}", std::nullopt},
      {R"({"/a":0.5})", std::map<std::string, float>{{"/a", 0.5f}}},
      {" {\"/a\": 2, \"/b\": -1.5}\n", std::map<std::string, float>{{"/a", 2.0f}, {"/b", -1.5f}}},
      {R"({"/a":0.5} x)", std::nullopt},
      {R"({"/a":null})", std::nullopt},
      {R"({"/a":"0.5"})", std::nullopt},
      {R"(["/a"])", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text.value_or("(none)"));
    auto parsed = parse_rank_scores(text, std::nullopt);
    // Presence is compared with an ASSERT before either side is dereferenced.
    ASSERT_EQ(parsed.has_value(), want.has_value());
    if (!want) continue;
    // The engine is not part of the text. It comes from the second argument and is empty when that
    // is missing.
    EXPECT_EQ(parsed->engine, "");
    std::map<std::string, float> got;
    // The parsed scores are keyed by path, so they are copied into a map with text keys to compare
    // with the expected one.
    for (const auto& [folder, score] : parsed->scores) got.emplace(folder.string(), score);
    EXPECT_EQ(got, *want);
  }
  EXPECT_EQ(parse_rank_scores(R"({"/a":1})", "m2")->engine, "m2");
}

}  // namespace
}  // namespace pq::save_sync

namespace pq::save_sync {
namespace {

TEST(ObserveRequest, OriginByOutcomeAndSourceKind) {
  // "confirmed", "rejected" and "restore_failed" are a person's decision and give "manual"
  // whatever the source kind. For other outcomes the kinds 0 to 3 have their own names, and 4 and
  // above or none give "heuristic". The match is case-sensitive, so "Confirmed" with kind 2 gives
  // "steam_ufs".
  const std::vector<std::tuple<std::string, std::optional<std::uint8_t>, std::string>> cases = {
      {"confirmed", 2, "manual"},      {"rejected", 1, "manual"},
      {"restore_failed", 3, "manual"}, {"confirmed", std::nullopt, "manual"},
      {"seen", 0, "manual"},           {"seen", 1, "manifest"},
      {"seen", 2, "steam_ufs"},        {"seen", 3, "consensus"},
      {"seen", 4, "heuristic"},        {"seen", 7, "heuristic"},
      {"seen", 255, "heuristic"},      {"seen", std::nullopt, "heuristic"},
      {"Confirmed", 2, "steam_ufs"},
  };
  pq::testing::TempDir dir;
  for (const auto& [outcome, kind, origin] : cases) {
    // 999 does not fit into the 8-bit kind, so in a failure message it cannot be mistaken for a
    // real one.
    SCOPED_TRACE(outcome + " " + std::to_string(kind.value_or(999)));
    EXPECT_EQ(observation_origin(outcome, kind), origin);
    // The folder lies below the install folder, which guarantees a template and so a request for
    // each row of the table.
    auto request = build_observe_request("pylora:g", dir.path() / "saves", dir.path(), outcome, kind, {});
    ASSERT_TRUE(request);
    ASSERT_EQ(request->observations.size(), 1u);
    EXPECT_EQ(request->observations[0].origin, origin);
  }
}

TEST(ObserveRequest, OneTemplatedObservationWithoutPattern) {
  pq::testing::TempDir dir;
  auto request =
      build_observe_request("external:e", dir.path() / "Save Data", dir.path(), "confirmed", std::nullopt, {});
  ASSERT_TRUE(request);
  // Comparing the full text also proves which fields are absent: there is no pattern, and the real
  // path appears only as "<install>" plus the part below it. The space in the folder name is kept.
  EXPECT_EQ(json::to_text(*request),
            R"({"subject":"external:e","os":"windows","observations":[)"
            R"({"path_template":"<install>/Save Data","kind":"save","signal":"confirmed","origin":"manual"}]})");
  EXPECT_EQ(observation_os_label(), "windows");

  // A folder no template root covers gives no observation.
  EXPECT_EQ(build_observe_request("external:e", "/no-such-root-anywhere/saves", std::nullopt, "rejected", 1, {}),
            std::nullopt);
}

TEST(ObserveRequest, AFolderBelowAScannedSteamFolderIsNamedByIt) {
  // Nothing exists at this path, so the template has to come from comparing the paths alone.
  const fs::path steam = "/no-such-root-anywhere/Steam";
  EXPECT_EQ(build_observe_request("external:e", steam / "steamapps" / "saves", std::nullopt, "confirmed", 1, {}),
            std::nullopt);
  // The same call as above except for the list of scanned Steam folders, which is what turns "no
  // observation" into a "<steamRoot>" template.
  auto request =
      build_observe_request("external:e", steam / "steamapps" / "saves", std::nullopt, "confirmed", 1, {steam});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->observations[0].path_template, "<steamRoot>/steamapps/saves");
}

// Records each folder search with its title and install folder and gives the same answer every
// time, so a test can check both whether a search ran and where the candidates came from.
struct FolderSearchCalls {
  std::vector<std::pair<std::string, std::optional<fs::path>>> calls;
  std::vector<SavePathCandidate> answer;
  FolderSearch hook() {
    return [this](std::string_view title, const std::optional<fs::path>& install) {
      // The title arrives as a view, so it is copied into a string that stays valid after the
      // call.
      calls.emplace_back(std::string(title), install);
      return answer;
    };
  }
};

// The extra text is pasted in before the closing brace, so it has to be empty or start with a
// comma, as in ,"candidates":[].
MirrorEntry external_with(const std::string& extra_json) {
  auto entry = json::from_text<MirrorEntry>(
      R"({"key":"steam:1","source":"steam","external_id":"1","title":"Cave Story","installed_here":true)" + extra_json +
      "}");
  // EXPECT is used because a fatal ASSERT works only in functions that return void.
  EXPECT_TRUE(entry.ok()) << entry.error();
  return *entry;
}

// The profile is the same for both values of the flag, so a test can see that the flag affects the
// declared folders and not the profiles.
std::string remote_json(bool excluded) {
  return std::string(R"(,"remote":{"id":"srv","source":"steam","external_id":"1","title":"Cave Story",)") +
         R"("cloud_save_excluded":)" + (excluded ? "true" : "false") +
         R"(,"save_profiles":[{"os":"windows","kind":"save","path_template":"<winAppData>/Cave"}]})";
}

// Four declared templates. The bare "<install>" and "<home>/Cave" appear in neither expected list
// below, "<install>/saves/slot" appears in both, and the documents one depends on a prefix that
// provides "<winDocuments>".
constexpr std::string_view kDeclared =
    R"(,"steam_cloud":{"supported":true,"templates":[)"
    R"({"os":"windows","path_template":"<install>/saves/slot","is_glob":false,"kind":"save"},)"
    R"({"os":"windows","path_template":"<install>","is_glob":false,"kind":"save"},)"
    R"({"os":"windows","path_template":"<home>/Cave","is_glob":false,"kind":"save"},)"
    R"({"os":"windows","path_template":"<winDocuments>/Cave/s","is_glob":false,"kind":"save"}]})";

TEST(DetectionContexts, ExternalGames) {
  pq::testing::TempDir dir;
  const std::string install = dir.path().string();
  const std::string install_json = R"(,"install_path":")" + install + "\"";
  FolderSearchCalls search;
  search.answer = {candidate("/found", "heuristic")};

  // Stored candidates: no search.
  auto stored = external_with(install_json + R"(,"candidates":[{"path":"/kept","files":1,"reason":"r"}])");
  auto context = external_detection_context(stored, search.hook(), {});
  ASSERT_EQ(context.folder_candidates.size(), 1u);
  EXPECT_EQ(context.folder_candidates[0].path, "/kept");
  EXPECT_TRUE(search.calls.empty());
  // The install folder reaches the templates even when the stored candidates make a search
  // unnecessary.
  EXPECT_EQ(context.templates.install, fs::path(install));

  // None stored: the search runs with the title and the install folder.
  context = external_detection_context(external_with(install_json + R"(,"candidates":[])"), search.hook(), {});
  ASSERT_EQ(search.calls.size(), 1u);
  EXPECT_EQ(search.calls[0], std::make_pair(std::string("Cave Story"), std::optional<fs::path>(install)));
  EXPECT_EQ(context.folder_candidates, search.answer);
  EXPECT_TRUE(context.save_profiles.empty());
  EXPECT_TRUE(context.declared_folders.empty());

  // Declared templates count only for a game excluded from cloud saves, and
  // only the specific ones that expand.
  context = external_detection_context(external_with(install_json + remote_json(false) + std::string(kDeclared) +
                                                     R"(,"steam_state":{"managed":["<install>/m"],"auto_cloud":[]})"),
                                       search.hook(), {});
  // The game is not excluded from cloud saves, so its declared templates are ignored although they
  // are present.
  EXPECT_TRUE(context.declared_folders.empty());
  ASSERT_EQ(context.save_profiles.size(), 1u);
  EXPECT_EQ(context.save_profiles[0].path_template, "<winAppData>/Cave");
  // The Steam state is handed on as stored, with "<install>" not expanded.
  EXPECT_EQ(context.steam_state.managed, std::vector<std::string>{"<install>/m"});

  context = external_detection_context(external_with(install_json + remote_json(true) + std::string(kDeclared)),
                                       search.hook(), {});
  // Now the game is excluded and its declared folder counts. "<winDocuments>/Cave/s" is still
  // missing because nothing gives that root a value yet.
  EXPECT_EQ(context.declared_folders, std::vector<fs::path>{dir.path() / "saves/slot"});
  EXPECT_EQ(context.save_profiles.size(), 1u);

  // A game that names its Proton prefix has its Windows folders inside it;
  // a named folder that is not a prefix gives none.
  const fs::path pfx = dir.path() / "compatdata" / "1" / "pfx";
  // This builds the smallest layout the test needs for a prefix: a user folder on drive_c and a
  // dosdevices folder with a link for "c:".
  fs::create_directories(pfx / "drive_c" / "users" / "steamuser");
  fs::create_directories(pfx / "dosdevices");
  // The link target is relative to dosdevices, so "../drive_c" leads to the prefix's own drive_c.
  fs::create_directory_symlink("../drive_c", pfx / "dosdevices" / "c:");
  fs::create_directories(pfx / "drive_c" / "users" / "steamuser" / "Documents" / "Cave" / "s");
  context = external_detection_context(
      external_with(install_json + remote_json(true) + std::string(kDeclared) + R"(,"prefix":")" + pfx.string() + "\""),
      search.hook(), {});
  const fs::path user = pfx / "drive_c" / "users" / "steamuser";
  EXPECT_EQ(context.templates.win_documents, user / "Documents");
  // Only Documents was created above, so this folder is derived from the layout and does not have
  // to exist.
  EXPECT_EQ(context.templates.win_app_data, user / "AppData" / "Roaming");
  EXPECT_EQ(compat_layer_of(context.templates), "proton");
  // With the prefix in place the documents template expands too and adds a second folder after the
  // one below the install folder.
  EXPECT_EQ(context.declared_folders,
            (std::vector<fs::path>{dir.path() / "saves/slot", user / "Documents" / "Cave" / "s"}));
  context = external_detection_context(
      external_with(install_json + R"(,"prefix":")" + (dir.path() / "saves").string() + "\""), search.hook(), {});
  EXPECT_EQ(context.templates.win_documents, std::nullopt);
}

// Covers an owned game's context, then the whole decision: search, reading the stored row, and the
// chooser.
TEST(DetectionContexts, OwnedGamesAndTheDecision) {
  FolderSearchCalls search;
  search.answer = {candidate("/a", "heuristic", 4), candidate("/b", "heuristic", 2)};
  SaveProfile profile;
  profile.os = "windows";
  profile.kind = "save";
  profile.path_template = "<winDocuments>/G";
  auto context = owned_detection_context("Game", fs::path("/games/g"), {profile}, search.hook(), {});
  ASSERT_EQ(search.calls.size(), 1u);
  EXPECT_EQ(search.calls[0].first, "Game");
  EXPECT_EQ(context.save_profiles, std::vector<SaveProfile>{profile});
  EXPECT_TRUE(context.declared_folders.empty());

  // What the chooser is handed from the row.
  struct Case {
    std::optional<std::int64_t> path_level;
    std::optional<std::uint8_t> level;
  };
  // The row stores the level as a 64-bit number and the chooser takes 8 bits, so values out of
  // range are clamped: 300 becomes 255 and -3 becomes 0. A missing level stays missing.
  for (const Case c : {Case{std::nullopt, std::nullopt}, Case{4, 4}, Case{300, 255}, Case{-3, 0}}) {
    SaveState row;
    row.save_path = "/saves";
    row.path_level = c.path_level;
    // Rejecting "/a", the first folder the search returns, leaves "/b" as the only candidate.
    row.rejected_paths = R"(["/a"])";
    row.rank_scores = R"({"/b":0.5})";
    row.rank_model = "m";
    std::optional<ChooserInput> seen;
    std::optional<RankScores> seen_scores;
    std::vector<fs::path> seen_rejected;
    // The spy checks what is fixed, copies out the parsed lists and then lets the plain chooser
    // decide, so the same run also gives a result to check.
    CandidateChooser spy = [&](const ChooserInput& in) {
      EXPECT_EQ(in.save_path, fs::path("/saves"));
      EXPECT_EQ(in.level, c.level);
      seen_rejected = in.rejected;
      seen_scores = in.scores;
      return in_order_chooser(in);
    };
    auto detected = owned_candidate_decision("Game", std::nullopt, {}, row, search.hook(), spy, {});
    EXPECT_EQ(seen_rejected, std::vector<fs::path>{"/a"});
    ASSERT_TRUE(seen_scores);
    EXPECT_EQ(seen_scores->engine, "m");
    // The stand-in chooser never proposes a rejected folder.
    EXPECT_EQ(detected.best, fs::path("/b"));
    // The level is that of "/b", not the level stored in the row.
    EXPECT_EQ(detected.level, 2);
    ASSERT_EQ(detected.candidates.size(), 1u);
  }
}

// Tries the row's folders first, then the documents folder, then home. With none of them the
// picker gets no start folder.
TEST(PickerStartFolder, RowFoldersThenDocumentsThenHome) {
  pq::testing::TempDir dir;
  auto cache = cache_db::prepare_local_cache(dir.path() / "data", "acc").value();
  // Not created until the end of the test, so the cases in the table have to fall through to home.
  const fs::path docs = dir.path() / "Documents";
  const fs::path home = dir.path() / "home";
  fs::create_directories(dir.path() / "games/a");
  fs::create_directories(dir.path() / "games/b/states");
  fs::create_directories(home);
  auto store = [&](const std::string& subject, std::optional<std::string> save, std::optional<std::string> proposed,
                   std::optional<std::string> state) {
    SaveState row = prepare_save_row(std::nullopt, subject, save, std::nullopt, std::nullopt);
    row.candidate_path = std::move(proposed);
    row.state_path = std::move(state);
    ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  };
  // Neither "x" nor "y" exists, so the search climbs from games/a/x/y to games/a, the nearest
  // folder that does.
  const std::string gone_a = (dir.path() / "games/a/x/y").string();
  const std::string states = (dir.path() / "games/b/states").string();
  store("s:gone", gone_a, (dir.path() / "games/b/z").string(), states);
  // The relative save path is passed over, which brings the state folder into play even outside
  // state mode.
  store("s:relative", "saves/rel", std::nullopt, states);
  store("s:empty", std::nullopt, std::nullopt, std::nullopt);

  const PickerFallbacks fallbacks{docs, home};
  struct Case {
    const char* subject;
    bool state_mode;
    std::optional<fs::path> want;
  };
  // For "s:gone" the parent of the missing save folder comes before the proposed folder, whose own
  // parent also exists. In state mode the state folder is tried first. A subject without a row is
  // treated like a row without folders.
  const std::vector<Case> cases = {
      {"s:gone", false, dir.path() / "games/a"},
      {"s:gone", true, dir.path() / "games/b/states"},
      {"s:relative", false, dir.path() / "games/b/states"},
      {"s:empty", false, home},
      {"s:none", true, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + (c.state_mode ? " states" : ""));
    EXPECT_EQ(save_picker_start_folder(&cache, c.subject, c.state_mode, fallbacks), c.want);
  }
  // Now that the documents folder exists, it comes before home.
  fs::create_directories(docs);
  EXPECT_EQ(save_picker_start_folder(&cache, "s:none", false, fallbacks), docs);
  // Without a cache the row cannot be read, so "s:gone" gets the documents folder although its row
  // has folders that would serve.
  EXPECT_EQ(save_picker_start_folder(nullptr, "s:gone", false, fallbacks), docs);
  EXPECT_EQ(save_picker_start_folder(nullptr, "s:gone", false, {dir.path() / "nope", dir.path() / "nope2"}),
            std::nullopt);
}

}  // namespace
}  // namespace pq::save_sync

namespace pq::save_sync {
namespace {

// The wait that the server asks for and the pause between ranking passes are kept apart, so
// setting one must not hold up the other.
TEST(RankDeadlines, TheEngineKeepsTwoIndependentOnes) {
  SaveSyncState state;
  // On a fresh state neither deadline is set, and an unset deadline counts as passed.
  EXPECT_TRUE(rank_backoff_passed(state.rank_server_backoff));
  EXPECT_TRUE(rank_backoff_passed(state.rank_pass_throttle));
  rank_backoff_until(state.rank_pass_throttle, 600);
  EXPECT_FALSE(rank_backoff_passed(state.rank_pass_throttle));
  EXPECT_TRUE(rank_backoff_passed(state.rank_server_backoff));
  // A wait of 0 is over at once, so setting it does not block the next attempt.
  rank_backoff_until(state.rank_server_backoff, 0);
  EXPECT_TRUE(rank_backoff_passed(state.rank_server_backoff));
}

}  // namespace
}  // namespace pq::save_sync
