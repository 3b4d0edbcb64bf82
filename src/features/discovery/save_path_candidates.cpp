/*
 * Merges the sources of save folders into one list ordered by level, then filters it. A level 0
 * current folder leads, followed by levels 1 to 3 and the level 4 guesses, with the current folder
 * once more at the end. Only after that are rejected, repeated and excluded paths dropped, so the
 * first and strongest mention of a folder is the one that survives. `save_path_chooser` feeds this
 * from a sync row and applies a looser path comparison to the result.
 */
#include "discovery/save_path_candidates.hpp"

#include <algorithm>
#include <string>

#include "emulators/emulators.hpp"
#include "game_folders/save_evidence.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/state.hpp"

namespace pq::discovery {

namespace fs = std::filesystem;
using records::SavePathCandidate;

namespace {

// The Windows profiles of one level, their templates expanded (wildcards
// too) by the same expander the emulators' save detection uses.
std::vector<SavePathCandidate> profile_candidates(const save_sync::TemplateContext& templates,
                                                  const std::vector<save_sync::SaveProfile>& profiles,
                                                  std::string_view label, std::uint8_t level) {
  std::vector<save_sync::SaveProfile> of_level;
  for (const auto& p : profiles)
    if (p.os == "windows" && p.level == level) of_level.push_back(p);
  if (of_level.empty()) return {};
  return emulators::save_candidates_from_profiles(templates, of_level, label, level);
}

// Compares whole components, so `C:/Games` holds itself and `C:/Games/Save` but not `C:/Games2`,
// which a text prefix test would let in.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto [fe, pe] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  if (fe == f.end()) return true;
  // A trailing separator leaves an empty last component.
  return std::next(fe) == f.end() && fe->empty();
}

void append(std::vector<SavePathCandidate>& to, std::vector<SavePathCandidate> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Null both without scores and for a path that has none; otherwise it points into `scores`, which
// must outlive it.
const float* score_of(const std::optional<save_sync::RankScores>& scores, const fs::path& path) {
  if (!scores) return nullptr;
  auto it = scores->scores.find(path);
  return it == scores->scores.end() ? nullptr : &it->second;
}

}  // namespace

SavePathCandidateList build_save_path_candidates(const save_sync::TemplateContext& templates,
                                                 const SaveCandidateInputs& inputs) {
  std::optional<SavePathCandidate> current;
  if (inputs.current_path) {
    current = game_folders::inspect_save_folder(*inputs.current_path, "current folder");
    // The row's level replaces whatever the inspection gave. It may be unset, and an unset level
    // does not count as 0 below.
    if (current) current->level = inputs.path_level;
  }
  std::vector<SavePathCandidate> list;
  if (current && current->level == std::optional<std::uint8_t>(0)) list.push_back(*current);
  append(list, profile_candidates(templates, inputs.profiles, "Pylora manifest", 1));

  std::vector<SavePathCandidate> steam;
  for (const auto& t : inputs.steam_templates) {
    if (t.os != "windows") continue;
    for (const auto& folder : emulators::resolve_save_folders(templates, t.path_template, t.is_glob))
      if (auto found = game_folders::inspect_save_folder(folder, "Steam Cloud manifest")) {
        found->level = 2;
        // Judged by the template's text, not by the folder it resolved to.
        found->restore_safe = save_blocks::is_specific_save_template(t.path_template);
        steam.push_back(std::move(*found));
      }
  }
  // Ranked before the level 2 profiles are added, so those follow the template folders whatever
  // their rank.
  steam = game_folders::rank_save_candidates(std::move(steam));
  append(steam, profile_candidates(templates, inputs.profiles, "Steam Cloud manifest", 2));
  append(list, std::move(steam));
  append(list, profile_candidates(templates, inputs.profiles, "seen by other players", 3));

  std::vector<SavePathCandidate> guesses = inputs.heuristic_candidates;
  for (auto& g : guesses) {
    g.reason = "guess";
    g.level = 4;
  }
  for (auto& r : profile_candidates(templates, inputs.profiles, "reported by other players", 4)) {
    // A reported folder that is also a guess stays one entry: it keeps the guess's findings and
    // takes the report's reason and `restore_safe`. The new reason also keeps the "best match"
    // label below from replacing it.
    auto same =
        std::find_if(guesses.begin(), guesses.end(), [&](const SavePathCandidate& g) { return g.path == r.path; });
    if (same != guesses.end()) {
      same->reason = r.reason;
      same->restore_safe = r.restore_safe;
    } else {
      guesses.push_back(std::move(r));
    }
  }
  guesses = game_folders::rank_save_candidates(std::move(guesses));
  if (inputs.rank_scores) {
    if (guesses.size() >= 2)
      std::stable_sort(guesses.begin(), guesses.end(), [&](const SavePathCandidate& a, const SavePathCandidate& b) {
        const float* sa = score_of(inputs.rank_scores, a.path);
        const float* sb = score_of(inputs.rank_scores, b.path);
        if (sa && !sb) return true;
        if (!sa || !sb) return false;
        return *sa > *sb;
      });
    if (!inputs.rank_scores->scores.empty())
      for (auto& g : guesses)
        if (g.reason == "guess" && score_of(inputs.rank_scores, g.path)) g.reason = "best match for this game";
  }
  append(list, std::move(guesses));
  // Keeps the current folder in the list even if no other source found it. When one did, or it
  // already leads at level 0, the loop below drops this copy.
  if (current) list.push_back(*current);

  SavePathCandidateList out;
  std::vector<fs::path> kept;
  for (auto& c : list) {
    auto same = [&](const fs::path& p) { return p == c.path; };
    if (std::any_of(inputs.rejected_paths.begin(), inputs.rejected_paths.end(), same)) continue;
    if (std::any_of(kept.begin(), kept.end(), same)) continue;
    if (std::any_of(inputs.excluded_folders.begin(), inputs.excluded_folders.end(),
                    [&](const fs::path& f) { return inside(c.path, f); }))
      continue;
    // The path is copied before the next line moves the candidate away.
    kept.push_back(c.path);
    out.candidates.push_back(std::move(c));
  }
  if (!out.candidates.empty()) {
    out.path = out.candidates.front().path;
    out.level = out.candidates.front().level;
    out.restore_safe = out.candidates.front().restore_safe;
  }
  return out;
}

// Leaves `steam_templates` and `excluded_folders` empty, so here level 2 comes from the profiles
// alone and no folder is excluded.
save_sync::DetectedCandidates save_path_chooser(const save_sync::ChooserInput& input) {
  SaveCandidateInputs inputs;
  inputs.heuristic_candidates = input.context.folder_candidates;
  inputs.rejected_paths = input.rejected;
  inputs.current_path = input.save_path;
  inputs.profiles = input.context.save_profiles;
  inputs.rank_scores = input.scores;
  // Scores with neither entries nor an engine count as no scores; the order is the same either
  // way, as no path would have one.
  if (inputs.rank_scores && inputs.rank_scores->scores.empty() && inputs.rank_scores->engine.empty())
    inputs.rank_scores.reset();
  inputs.path_level = input.level;
  auto list = build_save_path_candidates(input.context.templates, inputs);
  // A folder the user rejected is never the best one, in any letter case.
  std::erase_if(list.candidates, [&](const SavePathCandidate& c) {
    return std::any_of(input.rejected.begin(), input.rejected.end(),
                       [&](const fs::path& r) { return save_sync::same_folder(r, c.path); });
  });
  save_sync::DetectedCandidates out;
  // Taken from the list again, not from `list.path`, because the erase above may have removed the
  // first entry.
  if (!list.candidates.empty()) {
    out.best = list.candidates.front().path;
    out.level = list.candidates.front().level;
    out.restore_safe = list.candidates.front().restore_safe;
  }
  out.candidates = std::move(list.candidates);
  return out;
}

}  // namespace pq::discovery
