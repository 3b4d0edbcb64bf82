/*
 * Prepares ranking entries from candidate folders, sends them to the backend and stores the
 * returned scores on the rows. An entry goes out with templates in place of local paths; the map
 * from template to folder stays behind and turns the answer back into folders. rank_work_list cuts
 * the items into batches, rank_save_folders sends each batch, and the two deadlines in
 * SaveSyncState, the server's back-off and the pacing, decide whether a request goes out. Failures
 * end in a log line or an empty result, not in an error for the caller.
 */
#include "save_sync/detection/ranking.hpp"

#include <algorithm>
#include <utility>

#include "api/request.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/save_errors.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFeatures = 20;
constexpr std::size_t kMaxTemplateBytes = 512;
constexpr std::uint32_t kMaxFileCount = 1'000'000;
constexpr std::int64_t kSameFingerprintWait = 2'592'000;
constexpr std::int64_t kChangedFingerprintWait = 43'200;

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t seconds_between(const UtcTime& from, const UtcTime& to) {
  const std::int64_t secs = to.secs - from.secs;
  const std::int64_t nanos = std::int64_t(std::min<std::uint32_t>(to.nanos, 999'999'999)) -
                             std::int64_t(std::min<std::uint32_t>(from.nanos, 999'999'999));
  // The nanoseconds disagree with the sign of the seconds, so one second is not whole. From 10.9 s
  // to 12.1 s, secs is 2 and nanos is negative, which gives 1; the opposite direction gives -1.
  if (secs > 0 && nanos < 0) return secs - 1;
  if (secs < 0 && nanos > 0) return secs + 1;
  return secs;
}

// Accepts 1 to 32 lowercase ASCII letters or digits; a tag with capitals or dots fails and is
// counted under "other".
bool is_extension_key(std::string_view ext) {
  if (ext.empty() || ext.size() > 32) return false;
  return std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

RankCandidateFeatures features_of(const records::SavePathCandidate& c, std::string path_template, const UtcTime& now) {
  RankCandidateFeatures f;
  f.path_template = std::move(path_template);
  f.file_count = std::min(c.files, kMaxFileCount);
  for (const auto& e : c.extensions) {
    if (e.count == 0) continue;
    // Adding instead of assigning keeps the total when several tags share a key: two unusual tags
    // with counts 2 and 3 make "other" 5.
    f.extensions[is_extension_key(e.tag) ? e.tag : std::string("other")] += e.count;
  }
  f.newest_age = std::string(
      newest_age_bucket(c.newest_at ? std::optional<std::int64_t>(seconds_between(*c.newest_at, now)) : std::nullopt));
  f.has_autocloud = c.autocloud;
  f.active_during_session = c.active_during_session;
  return f;
}

}  // namespace

std::optional<std::string> compat_layer_of(const TemplateContext& context) {
  if (!context.compat_prefix) return std::nullopt;
  // Only the shape of the prefix path is checked, so a prefix that does not end in
  // compatdata/<app>/pfx is reported as "wine".
  const fs::path& root = context.compat_prefix->root;
  // A Proton prefix is "<library>/compatdata/<app>/pfx".
  if (root.filename() == "pfx" && root.parent_path().parent_path().filename() == "compatdata")
    return std::string("proton");
  return std::string("wine");
}

std::optional<PreparedRankEntry> build_rank_request(const RankRequestInput& input) {
  // A missing level is refused as well, since an empty optional never equals 4.
  if (input.confirmed || input.level != std::optional<std::uint8_t>(4)) return std::nullopt;
  PreparedRankEntry prepared;
  RankSubjectEntry& entry = prepared.entry;
  for (const auto& c : input.candidates) {
    // The cap counts accepted entries, so candidates skipped below do not use up places.
    if (entry.candidates.size() >= kMaxFeatures) break;
    if (c.level != std::optional<std::uint8_t>(4)) continue;
    auto text = template_from_path(input.context.templates, c.path);
    if (!text || text->size() > kMaxTemplateBytes || !save_blocks::template_names_subfolder(*text)) continue;
    // The first candidate with a given template wins. Keeping templates distinct is what lets a
    // returned score lead back to exactly one folder.
    if (prepared.folders_by_template.count(*text)) continue;
    prepared.folders_by_template.emplace(*text, c.path);
    entry.candidates.push_back(features_of(c, *text, input.now));
  }
  // With fewer than two folders there is nothing to rank against each other.
  if (entry.candidates.size() < 2) return std::nullopt;
  // The templates are distinct, so sorting gives the same set one fixed order however detection
  // listed it. It has to happen before the fingerprint is taken from the entry.
  std::stable_sort(entry.candidates.begin(), entry.candidates.end(),
                   [](const auto& a, const auto& b) { return a.path_template < b.path_template; });
  entry.compat_layer = compat_layer_of(input.context.templates);
  entry.os = std::string(kObservedOs);
  entry.subject = input.subject;
  prepared.fingerprint = rank_subject_fingerprint(entry);
  if (!input.force && input.last_ranked) {
    // After 50'000 s an entry with a changed fingerprint goes out (the wait is 43'200 s), while an
    // unchanged one still waits. A last ranking that lies in the future gives a negative number
    // and also counts as too recent.
    const std::int64_t since = seconds_between(*input.last_ranked, input.now);
    const std::int64_t wait =
        input.rank_fingerprint == prepared.fingerprint ? kSameFingerprintWait : kChangedFingerprintWait;
    if (since < wait) return std::nullopt;
  }
  return prepared;
}

RankScores rank_scores_by_folder(const std::string& engine, const std::map<std::string, fs::path>& folders_by_template,
                                 const RankedSubject& ranked) {
  RankScores scores;
  scores.engine = engine;
  for (const auto& c : ranked.candidates) {
    // A template that was not sent has no local folder here, so its score is dropped.
    auto folder = folders_by_template.find(c.path_template);
    if (folder != folders_by_template.end()) scores.scores[folder->second] = static_cast<float>(c.score);
  }
  return scores;
}

rt::Task<std::optional<RankResponse>> rank_save_folders(api::SessionAccess& session, SaveSyncState& state,
                                                        std::vector<RankSubjectEntry> subjects, bool force) {
  if (subjects.empty()) co_return std::nullopt;
  // The server's back-off is checked before `force` is looked at, so a forced ranking respects it
  // too.
  if (!rank_backoff_passed(state.rank_server_backoff)) {
    log::warn(kTarget, "[save_sync] save folder ranking skipped: the server asked to back off");
    co_return std::nullopt;
  }
  if (!force) {
    if (!rank_backoff_passed(state.rank_pass_throttle)) co_return std::nullopt;
    // The deadline moves before the request is sent, so a failed request uses up the interval as
    // well, and another unforced call made during the wait for the answer finds it already set.
    rank_backoff_until(state.rank_pass_throttle, kRankThrottleSecs);
  }
  std::size_t unknown = 0;
  for (;;) {
    RankCandidatesBody body{subjects};
    auto answer = co_await api::authorized_post<RankResponse>(session, "/cloud-saves/candidates/rank", body);
    if (answer.ok()) co_return std::move(answer).value();
    const api::Error error = std::move(answer).error();
    // Being offline says nothing about the server, so no back-off is set.
    if (is_offline_error(error)) co_return std::nullopt;
    const std::uint16_t status = error.kind() == api::ErrorKind::Http ? error.status() : 0;
    // This 404 concerns one subject, not the endpoint. If the body names no subject, the code
    // falls through to the long back-off below.
    if (status == 404 && error_code_of(error) == std::optional<std::string>("subject_not_found")) {
      if (auto named = error_body_text(error, "subject")) {
        ++unknown;
        std::erase_if(subjects, [&](const RankSubjectEntry& e) { return e.subject == *named; });
        // The first three unknown subjects each lead to a resend and the fourth gives up, so one
        // call sends at most four requests. The counter also ends the loop when the named subject
        // was not in the list and nothing was erased.
        if (!subjects.empty() && unknown <= kRankUnknownResends) continue;
        log::warn(kTarget, "[save_sync] save folder ranking gave up on unknown subjects: {}", error.text());
        co_return std::nullopt;
      }
    }
    log::error(kTarget, "[save_sync] save folder ranking refused: {}", error.text());
    if (status == 429)
      rank_backoff_until(state.rank_server_backoff,
                         error_body_number(error, "retry_after_seconds").value_or(kRankDefaultBackoffSecs));
    else if (status == 404)
      rank_backoff_until(state.rank_server_backoff, kRankNotFoundBackoffSecs);
    co_return std::nullopt;
  }
}

// `step` and `cloud` are held by reference across the awaits, so the caller must keep both alive
// until the task has finished.
rt::Task<void> rank_work_list(const RankStep& step, cache_db::LocalCache cache,
                              const std::map<std::string, CloudSaveSummary>& cloud, std::vector<RankWorkItem> items,
                              bool force_ranking) {
  if (items.empty() || !step.session || !step.state) co_return;
  // With 60 items and 25 a pass, an unforced run keeps the first 25, while a forced run sends
  // batches of 25, 25 and 10.
  if (!force_ranking && items.size() > kRankItemsPerPass) items.resize(kRankItemsPerPass);
  const SaveRows rows{cache, step.events, step.state};
  for (std::size_t at = 0; at < items.size(); at += kRankItemsPerPass) {
    const std::size_t end = std::min(items.size(), at + kRankItemsPerPass);
    std::vector<RankSubjectEntry> entries;
    for (std::size_t i = at; i < end; ++i) entries.push_back(items[i].entry.entry);
    auto answer = co_await rank_save_folders(*step.session, *step.state, std::move(entries), force_ranking);
    // No answer covers back-off, pacing, being offline and refusal alike; the remaining batches
    // are not tried.
    if (!answer) co_return;
    for (const auto& ranked : answer->subjects) {
      // The search stays inside the current batch, so a subject that was not asked about in this
      // request is ignored.
      auto item = std::find_if(items.begin() + std::ptrdiff_t(at), items.begin() + std::ptrdiff_t(end),
                               [&](const RankWorkItem& w) { return w.subject == ranked.subject; });
      if (item == items.begin() + std::ptrdiff_t(end)) continue;
      const RankScores scores = rank_scores_by_folder(answer->engine, item->entry.folders_by_template, ranked);
      auto stored = store_folder_ranking(rows, cloud, *item, scores, step.chooser);
      // A row that cannot be stored is logged and the loop goes on, so the other subjects keep
      // their scores.
      if (!stored.ok())
        log::error(kTarget, "[save_sync] could not store the ranking of {}: {}", item->subject, stored.error());
    }
  }
}

}  // namespace pq::save_sync
