#include "save_sync/sync_pass/sync_pass.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "api/request.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "json/reader.hpp"
#include "records/owned_game.hpp"
#include "save_sync/detection/ranking.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/save_errors.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoCachedLibrary = "Offline \u2014 no cached library on this device. Connect once to sync.";

// One pass's working sets.
struct PassRun {
  const SyncPass& pass;
  cache_db::LocalCache cache;
  SaveRows rows;
  std::map<std::string, CloudSaveSummary> cloud;
  SaveProfiles profiles;
  std::vector<RankWorkItem> work;
  bool force_ranking = false;
};

SteamRoots roots_of(const SyncPass& pass) { return pass.steam_roots ? pass.steam_roots() : SteamRoots{}; }
const CandidateChooser& chooser_of(const SyncPass& pass) {
  // Unset (a pass built without game discovery): nothing is chosen.
  static const CandidateChooser fallback = [](const ChooserInput&) { return DetectedCandidates{}; };
  return pass.chooser ? pass.chooser : fallback;
}
const RankRequestBuilder& builder_of(const SyncPass& pass) {
  static const RankRequestBuilder fallback = build_rank_request;
  return pass.build_rank ? pass.build_rank : fallback;
}

std::optional<CloudSaveSummary> summary_for(const PassRun& run, const std::string& subject, const SaveState& row) {
  if (auto it = run.cloud.find(subject); it != run.cloud.end()) return it->second;
  return parse_save_summary(row);
}

bool quiet_failure(const api::Error& error) { return is_offline_error(error); }

void add_work_item(PassRun& run, const std::string& subject, const SaveDetectionContext& context, const SaveState& row,
                   const DetectedCandidates& detected, bool installed) {
  auto entry =
      rank_work_item(subject, context, row, detected, run.work.size(), run.force_ranking, builder_of(run.pass));
  if (entry) run.work.push_back(RankWorkItem{subject, context, std::move(*entry), installed});
}

Status refresh_external(PassRun& run, const records::MirrorEntry& entry, const ExternalGame& remote,
                        const std::string& subject) {
  PQ_TRY(SaveState row, ensure_save_state(run.cache, subject, mirror_text(entry, "save_path"),
                                          mirror_text(entry, "file_prefix"), std::nullopt));
  const SaveState before = row;
  const SaveDetectionContext context = external_detection_context(entry, run.pass.search, roots_of(run.pass));
  const auto scores = parse_rank_scores(row.rank_scores, row.rank_model);
  const DetectedCandidates detected = detect_save_candidates(context, row, scores, chooser_of(run.pass));
  apply_detected_candidate(row, detected);
  PQ_TRY_STATUS(confirm_emulator_save_folder(run.cache, row, entry, subject, run.pass.mirror_save_folder));
  PQ_TRY_STATUS(confirm_declared_save_folder(run.cache, row, entry, subject, run.pass.mirror_save_folder));
  apply_subject_portability(row, remote.portability, remote.portability_notes, remote.save_exclude, remote.multi_save);
  commit_save_state(run.rows, row, before, summary_for(run, subject, row), entry.installed_here);
  add_work_item(run, subject, context, row, detected, entry.installed_here);
  return {};
}

Status refresh_owned(PassRun& run, const records::OwnedGameShort& game, const std::string& subject,
                     const std::optional<fs::path>& install) {
  const std::string game_id = game.game_id ? game.game_id->to_string() : game.game.id.to_string();
  PQ_TRY(SaveState row, ensure_save_state(run.cache, subject, std::nullopt, std::nullopt, game_id));
  const SaveState before = row;
  std::vector<SaveProfile> profiles;
  if (auto it = run.profiles.profiles.find(subject); it != run.profiles.profiles.end()) profiles = it->second;
  const SaveDetectionContext context =
      owned_detection_context(game.game.title, install, profiles, run.pass.search, roots_of(run.pass));
  const auto scores = parse_rank_scores(row.rank_scores, row.rank_model);
  const DetectedCandidates detected = detect_save_candidates(context, row, scores, chooser_of(run.pass));
  apply_detected_candidate(row, detected);
  if (auto it = run.profiles.portability.find(subject); it != run.profiles.portability.end())
    apply_subject_portability(row, it->second.portability, it->second.portability_notes, it->second.save_exclude,
                              it->second.multi_save);
  commit_save_state(run.rows, row, before, summary_for(run, subject, row), game.installed);
  add_work_item(run, subject, context, row, detected, game.installed);
  return {};
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

Result<std::vector<records::OwnedGameShort>> cached_owned(const std::function<Result<cache_db::LocalCache>()>& open) {
  if (!open) return err("Not authenticated");
  PQ_TRY(auto cache, open());
  return cache_db::load_owned_games_list(cache);
}

}  // namespace

std::vector<std::string> load_forgotten_game_keys(const fs::path& folder) {
  std::vector<std::string> keys;
  for (auto& game : load_forgotten_games(folder / kForgottenGamesFile)) keys.push_back(std::move(game.key));
  return keys;
}

std::string owned_subject(const records::OwnedGameShort& game) { return "pylora:" + game.id.to_string(); }

rt::Task<SaveProfiles> fetch_save_profiles(api::SessionAccess& session, std::vector<std::string> subjects) {
  SaveProfiles out;
  for (std::size_t at = 0; at < subjects.size(); at += kProfileBatch) {
    std::string joined;
    for (std::size_t i = at; i < std::min(subjects.size(), at + kProfileBatch); ++i) {
      if (i > at) joined += ',';
      // Each subject as one encoded value: its ":" and any "," or "&" cannot
      // split it or add a parameter.
      joined += percent_encode_query(subjects[i]);
    }
    auto answer = co_await api::authorized_get<SaveProfilesResponse>(
        session, "/library/save-profiles?os=" + std::string(kObservedOs) + "&subjects=" + joined);
    if (!answer.ok()) {
      if (!quiet_failure(answer.error()))
        log::error(kTarget, "[save_sync] save profiles unavailable: {}", answer.error().text());
      co_return out;
    }
    for (auto& profile : answer->profiles) {
      if (!profile.subject) continue;
      const std::string subject = *profile.subject;
      out.profiles[subject].push_back(std::move(profile));
    }
    for (auto& portability : answer->subjects) {
      const std::string subject = portability.subject;
      out.portability.insert_or_assign(subject, std::move(portability));
    }
  }
  co_return out;
}

rt::Task<std::vector<records::OwnedGameShort>> owned_games_for_sync(
    api::SessionAccess& session, std::function<Result<cache_db::LocalCache>()> open_cache) {
  std::string pending;
  if (session.network().offline()) {
    auto cached = cached_owned(open_cache);
    if (cached.ok() && !cached->empty()) co_return std::move(cached).value();
    pending = cached.ok() ? std::string(kNoCachedLibrary) : cached.error();
  } else {
    auto fetched = co_await api::authorized_get<std::vector<records::OwnedGameShort>>(
        session, "/library/me/list", api::CallLimits{.body_allowance = records::kOwnedListAnswerBytes});
    if (fetched.ok()) {
      if (auto cache = open_cache ? open_cache() : Result<cache_db::LocalCache>(err("Not authenticated")); cache.ok()) {
        if (auto stored = cache_db::replace_owned_games(*cache, *fetched); !stored.ok())
          log::error(kTarget, "[save_sync] could not keep the owned games: {}", stored.error());
      }
      co_return std::move(fetched).value();
    }
    pending = fetched.error().text();
    if (fetched.error().got_no_answer()) {
      auto cached = cached_owned(open_cache);
      if (cached.ok() && !cached->empty()) {
        session.network().set_offline_mode(true);
        co_return std::move(cached).value();
      }
    }
  }
  auto cached = cached_owned(open_cache);
  if (cached.ok() && !cached->empty()) co_return std::move(cached).value();
  log::error(kTarget, "[save_sync] library unavailable: {}", pending);
  co_return std::vector<records::OwnedGameShort>{};
}

rt::Task<Status> refresh_save_states(std::shared_ptr<const SyncPass> pass_ptr, bool force_ranking) {
  const SyncPass& pass = *pass_ptr;
  if (!pass.open_cache || !pass.session) co_return err("Not authenticated");
  PQ_CO_TRY(auto cache, pass.open_cache());
  PassRun run{pass, cache, SaveRows{cache, pass.events, pass.state}, {}, {}, {}, force_ranking};

  auto saves = co_await api::authorized_get<CloudSavesResponse>(*pass.session, "/cloud-saves");
  if (saves.ok()) {
    for (auto& summary : saves->saves) {
      if (summary.detached || summary.subject.starts_with("detached:")) continue;
      const std::string subject = summary.subject;
      run.cloud.insert_or_assign(subject, std::move(summary));
    }
  } else if (!quiet_failure(saves.error())) {
    log::error(kTarget, "[save_sync] cloud saves unavailable: {}", saves.error().text());
  }

  const auto forgotten_emulators = pass.forgotten_emulators ? pass.forgotten_emulators() : std::vector<std::string>{};
  const auto forgotten_games = pass.forgotten_games ? pass.forgotten_games() : std::vector<std::string>{};

  for (const auto& entry : cache_db::load_external_games(cache)) {
    if (entry.source == records::LibrarySource::Emulator) {
      auto kind = mirror_text(entry, "emulator_kind");
      if (kind && contains(forgotten_emulators, *kind)) continue;
    }
    const auto remote = mirror_remote(entry);
    if (!remote) continue;
    const std::string subject = "external:" + remote->id;
    if (contains(forgotten_games, subject)) continue;
    PQ_CO_TRY_STATUS(refresh_external(run, entry, *remote, subject));
  }

  const auto owned = co_await owned_games_for_sync(*pass.session, pass.open_cache);
  std::vector<std::string> owned_subjects;
  for (const auto& game : owned) owned_subjects.push_back(owned_subject(game));
  run.profiles = co_await fetch_save_profiles(*pass.session, owned_subjects);

  for (std::size_t i = 0; i < owned.size(); ++i) {
    const std::string& subject = owned_subjects[i];
    if (contains(forgotten_games, subject)) continue;
    const records::OwnedGameShort& game = owned[i];
    std::optional<fs::path> install;
    if (pass.game_install_path) {
      const std::string game_id = game.game_id ? game.game_id->to_string() : game.game.id.to_string();
      install = co_await pass.game_install_path(game_id);
      std::error_code ec;
      if (install && !fs::is_directory(*install, ec)) install.reset();
    }
    PQ_CO_TRY_STATUS(refresh_owned(run, game, subject, install));
  }

  const RankStep step{pass.session, pass.state, pass.events, chooser_of(pass)};
  if (pass.state) co_await rank_work_list(step, cache, run.cloud, std::move(run.work), force_ranking);
  co_return Status{};
}

}  // namespace pq::save_sync
