/*
 * Gathers what is known of a game into a SaveDetectionContext and hands it, with the row's own
 * state, to the chooser. External games are read from the loosely typed JSON kept in their mirror
 * entry, owned ones from the title, install folder and profiles passed in. Both decision functions
 * parse the row's stored scores, build the context and end in detect_save_candidates. Nothing here
 * writes to the row or the entry, so a decision can be asked for without changing state.
 */
#include "save_sync/detection/detection_context.hpp"

#include <algorithm>
#include <utility>

#include "save_blocks/save_templates.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {
namespace {

// Points into the entry's own JSON: valid while the entry lives and that member is not replaced.
const json::Value* member(const records::MirrorEntry& entry, std::string_view key) {
  const auto it = entry.other.find(key);
  return it == entry.other.end() ? nullptr : &it->second;
}

// Missing, null and undecodable members all come out as none, so one malformed member leaves the
// rest of the entry usable. The decode error is dropped, and callers cannot tell the three cases
// apart.
template <class T>
std::optional<T> member_as(const records::MirrorEntry& entry, std::string_view key) {
  const json::Value* value = member(entry, key);
  if (!value || value->is_null()) return std::nullopt;
  auto decoded = json::from_value<T>(*value);
  if (!decoded.ok()) return std::nullopt;
  return std::move(*decoded);
}

std::optional<std::filesystem::path> install_folder_of(const records::MirrorEntry& entry) {
  if (!entry.install_path) return std::nullopt;
  return std::filesystem::path(*entry.install_path);
}

}  // namespace

// An empty list stands for an absent or undecodable member as well as for a stored empty one.
std::vector<records::SavePathCandidate> mirror_candidates(const records::MirrorEntry& entry) {
  return member_as<std::vector<records::SavePathCandidate>>(entry, "candidates")
      .value_or(std::vector<records::SavePathCandidate>{});
}

std::optional<ExternalGame> mirror_remote(const records::MirrorEntry& entry) {
  return member_as<ExternalGame>(entry, "remote");
}

// Takes JSON strings as they are and converts nothing: a number such as 620 gives none, not "620".
std::optional<std::string> mirror_text(const records::MirrorEntry& entry, std::string_view key) {
  const json::Value* value = member(entry, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

SaveDetectionContext external_detection_context(const records::MirrorEntry& entry, const FolderSearch& search,
                                                const SteamRoots& steam_roots) {
  const auto install = install_folder_of(entry);
  // The template context is first built without an install folder, then fitted to this one and its
  // prefix; an entry lacking either passes none for it.
  SaveDetectionContext context;
  // A game run in its own Wine or Proton prefix has its Windows folders there.
  context.templates = template_context_for_install(build_template_context(std::nullopt, steam_roots), install,
                                                   compat_prefix_at(mirror_text(entry, "prefix")));
  context.folder_candidates = mirror_candidates(entry);
  // The search also runs when the stored list could not be decoded. A missing title is searched as
  // empty text, leaving the install folder as the clue.
  if (context.folder_candidates.empty() && search)
    context.folder_candidates = search(mirror_text(entry, "title").value_or(""), install);
  if (auto remote = mirror_remote(entry)) {
    // Declared templates are expanded just for games left out of cloud saves. Templates that are
    // not specific enough, or that cannot be expanded on this machine, are skipped one by one
    // without failing the context.
    if (remote->cloud_save_excluded) {
      if (auto declared = member_as<SteamCloudInfo>(entry, "steam_cloud"))
        for (const auto& t : declared->templates) {
          if (!save_blocks::is_specific_save_template(t.path_template)) continue;
          if (auto folder = expand_save_template(context.templates, t.path_template))
            context.declared_folders.push_back(std::move(*folder));
        }
    }
    // Moved out last, as the decoded record is a local copy that is not read again.
    context.save_profiles = std::move(remote->save_profiles);
  }
  context.steam_state = member_as<SteamCloudState>(entry, "steam_state").value_or(SteamCloudState{});
  return context;
}

// Unlike an external game, an owned one has no stored candidates, so the search runs on every call
// that supplies one. Declared folders and Steam state stay empty.
SaveDetectionContext owned_detection_context(std::string_view title,
                                             const std::optional<std::filesystem::path>& install,
                                             const std::vector<SaveProfile>& profiles, const FolderSearch& search,
                                             const SteamRoots& steam_roots) {
  SaveDetectionContext context;
  context.templates = build_template_context(install, steam_roots);
  context.save_profiles = profiles;
  if (search) context.folder_candidates = search(title, install);
  return context;
}

DetectedCandidates detect_save_candidates(const SaveDetectionContext& context, const SaveState& row,
                                          const std::optional<RankScores>& scores, const CandidateChooser& chooser) {
  // Without a chooser there is no decision, and the result is an empty one rather than an error.
  if (!chooser) return {};
  const auto rejected = rejected_folders(row);
  std::optional<std::uint8_t> level;
  // Clamped before narrowing, because a plain cast would wrap: a stored 300 becomes 255 instead of
  // 44, and -1 becomes 0 instead of 255. A row without a level passes none, which differs from
  // level 0.
  if (row.path_level) level = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*row.path_level, 0, 255));
  std::optional<std::filesystem::path> save_path;
  if (row.save_path) save_path = std::filesystem::path(*row.save_path);
  // The input refers to the context, the local rejected list and the scores, so the chooser must
  // finish with them before it returns.
  return chooser(ChooserInput{context, std::move(save_path), level, rejected, scores});
}

DetectedCandidates external_candidate_decision(const records::MirrorEntry& entry, const SaveState& row,
                                               const FolderSearch& search, const CandidateChooser& chooser,
                                               const SteamRoots& steam_roots) {
  // Scores are parsed together with the model name stored beside them; the chooser gets whatever
  // that yields, including none.
  const auto scores = parse_rank_scores(row.rank_scores, row.rank_model);
  return detect_save_candidates(external_detection_context(entry, search, steam_roots), row, scores, chooser);
}

DetectedCandidates owned_candidate_decision(std::string_view title, const std::optional<std::filesystem::path>& install,
                                            const std::vector<SaveProfile>& profiles, const SaveState& row,
                                            const FolderSearch& search, const CandidateChooser& chooser,
                                            const SteamRoots& steam_roots) {
  // Same path as for an external game, with the context built from the caller's values instead of
  // a mirror entry.
  const auto scores = parse_rank_scores(row.rank_scores, row.rank_model);
  return detect_save_candidates(owned_detection_context(title, install, profiles, search, steam_roots), row, scores,
                                chooser);
}

}  // namespace pq::save_sync
