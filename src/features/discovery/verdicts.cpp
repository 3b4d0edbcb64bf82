/*
 * Splits the candidates into games already settled by a stored verdict and ones the backend still
 * has to rank. `resolve_candidate_verdicts` drives this: it titles each candidate, then either
 * builds the game from the remembered option or prepares the payload that
 * `rank_discovery_candidates` sends. `fallback_root_option` picks a root from that same payload
 * without the backend, and `discovered_game_from_candidate` turns a choice from either source into
 * a game.
 */
#include "discovery/verdicts.hpp"

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "core/text_unicode.hpp"
#include "discovery/log_target.hpp"
#include "game_folders/folder_evidence.hpp"
#include "game_folders/game_detection.hpp"
#include "game_folders/path_keys.hpp"

namespace pq::discovery {

namespace fs = std::filesystem;

namespace {

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  // Counts the bytes that start a character and skips continuation bytes (10xxxxxx), so a cut
  // never splits one. For "éa" and `n` = 1 the scan stops at "a", index 2, and returns both bytes
  // of "é".
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The pointer leads into `c.options` and is valid only while the candidate stays unchanged.
const RootOption* option_of(const DiscoveryCandidate& c, const std::string& id) {
  for (const auto& o : c.options)
    if (o.id == id) return &o;
  return nullptr;
}

// Also records each option's engine in `engines`, so it can be looked up by option id after the
// payload has been sent.
std::vector<RootOptionPayload> root_payloads(const DiscoveryCandidate& c,
                                             std::map<std::string, std::optional<std::string>>& engines) {
  std::vector<RootOptionPayload> out;
  for (const auto& o : c.options) {
    auto evidence = game_folders::collect_folder_evidence(o.path, c.exe);
    engines[o.id] = evidence.engine;
    RootOptionPayload p;
    p.option_id = o.id;
    p.name = first_chars(o.path.filename().string(), 200);
    p.location = o.location;
    p.exe_depth = o.depth;
    p.engine = evidence.engine;
    p.markers = std::move(evidence.markers);
    p.middleware = std::move(evidence.middleware);
    p.graphics_imports = std::move(evidence.graphics_imports);
    p.store_ids = evidence.store_ids;
    p.dev_markers = std::move(evidence.dev_markers);
    p.installer_only = evidence.installer_only;
    p.exe_count = std::min<std::uint32_t>(evidence.exe_count, 10'000);
    p.file_count = std::min<std::uint32_t>(evidence.file_count, 1'000'000);
    p.total_mb = std::min<std::uint64_t>(evidence.total_mb, 10'000'000);
    p.big_asset_mb = std::min<std::uint64_t>(evidence.big_asset_mb, 10'000'000);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// Tries the root folder's name, then the executable's product name, then its file stem, moving on
// when a name is blank after trimming. A root such as `D:\` has an empty `filename()` and falls
// through in this way.
std::string candidate_title(const DiscoveryCandidate& candidate, const ClassifyContext& context) {
  std::string title;
  if (auto root = game_root_of_exe(candidate.exe, context)) title = trimmed(root->filename().string());
  if (title.empty())
    if (auto product = game_folders::exe_product_name(candidate.exe)) title = trimmed(*product);
  if (title.empty()) title = trimmed(candidate.exe.stem().string());
  return first_chars(title, 200);
}

std::optional<DiscoveredGame> discovered_game_from_candidate(const DiscoveryCandidate& candidate,
                                                             const std::string& title, const RootChoice& choice) {
  const auto* option = option_of(candidate, choice.root_option_id);
  // An option id the candidate does not offer gives no game.
  if (!option) return std::nullopt;
  fs::path root = option->path;
  // The candidate's product root replaces the chosen folder if both have the same key or
  // `key_under` relates them. Its key must not be empty, otherwise the option's own path stays.
  if (candidate.product_root) {
    const auto key = game_folders::path_key_text(*candidate.product_root);
    if (!key.empty() && (key == option->key || key_under(option->key, key))) root = *candidate.product_root;
  }
  // The key is hashed from the final `root`, so it matches `root_path` even after the replacement.
  return DiscoveredGame{game_folders::path_sha256(root), title, root.string(), candidate.exe.string(), choice.engine};
}

// Prefers the first option with a store id, then the first with an engine, and only then goes by
// folder names. Without options it returns the id "exe_dir".
std::string fallback_root_option(const CandidatePayload& payload) {
  if (payload.roots.empty()) return "exe_dir";
  for (const auto& r : payload.roots)
    if (r.store_ids.steam_appid || r.store_ids.gog_id || r.store_ids.itch) return r.option_id;
  for (const auto& r : payload.roots)
    if (r.engine) return r.option_id;
  static constexpr std::string_view kGeneric[] = {"bin",   "x64",   "x86",    "bin32",   "bin64",    "win32",
                                                  "win64", "amd64", "x86_64", "windows", "binaries", "windowsnoeditor"};
  static constexpr std::string_view kUserPlaces[] = {"home", "desktop", "downloads", "documents", "drive_root"};
  std::size_t i = 0;
  // Steps past generic folder names, taking the next option as the next folder outward. "Win64",
  // "Binaries", "Foo" ends at "Foo". A "bin" followed by an option located in "downloads" stays at
  // "bin", so a user's whole folder is not taken for a game. The last option is accepted without a
  // look at its name.
  while (i + 1 < payload.roots.size()) {
    const auto name = to_lower_unicode(payload.roots[i].name);
    if (std::find(std::begin(kGeneric), std::end(kGeneric), name) == std::end(kGeneric)) break;
    const auto& next = payload.roots[i + 1].location;
    if (std::find(std::begin(kUserPlaces), std::end(kUserPlaces), next) != std::end(kUserPlaces)) break;
    ++i;
  }
  return payload.roots[i].option_id;
}

ResolvedCandidates resolve_candidate_verdicts(const std::vector<DiscoveryCandidate>& candidates,
                                              const std::vector<StoredVerdict>& verdicts, UtcTime now,
                                              const ClassifyContext& context) {
  ResolvedCandidates out;
  for (const auto& c : candidates) {
    const StoredVerdict* verdict = nullptr;
    // A verdict counts only for the unchanged executable, within 30 days, and while its option is
    // still offered. The last test also means the cached branch below finds its option.
    for (const auto& v : verdicts)
      if (v.exe == c.exe_sha256 && v.mtime == c.mtime && v.size == c.size && now.secs - v.checked_at.secs < 2'592'000 &&
          option_of(c, v.root_option_id)) {
        verdict = &v;
        break;
      }
    const auto started = std::chrono::steady_clock::now();
    auto title = candidate_title(c, context);
    std::string_view state = "cached";
    if (verdict) {
      if (auto game = discovered_game_from_candidate(c, title, {verdict->root_option_id, verdict->engine}))
        out.cached.push_back(std::move(*game));
    } else {
      state = "pending";
      PendingCandidate p;
      p.candidate = c;
      p.title = title;
      // The id is the index this entry is about to get, so it must be made before the `push_back`:
      // the first is "c0". Answers from the backend are matched by it.
      p.payload.candidate_id = "c" + std::to_string(out.pending.size());
      p.payload.title = title;
      p.payload.exe_name = first_chars(c.exe.filename().string(), 200);
      p.payload.game_config_store = c.from_game_config_store;
      p.payload.gcs_type = c.gcs_type;
      p.payload.roots = root_payloads(c, p.engines_by_option);
      out.pending.push_back(std::move(p));
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The time covers the title and, for a pending candidate, the evidence of every option; from
    // two seconds on it is logged as a warning.
    if (ms < 2000)
      log::info(kTarget, "candidate read exe={} state={} duration_ms={}", game_folders::path_identity_key(c.exe), state,
                ms);
    else
      log::warn(kTarget, "candidate read slow exe={} state={} duration_ms={}", game_folders::path_identity_key(c.exe),
                state, ms);
  }
  return out;
}

}  // namespace pq::discovery
