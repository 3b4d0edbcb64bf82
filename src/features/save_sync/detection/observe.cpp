/*
 * Turns one folder and its outcome into an observation for the backend, and picks the folder a
 * save-folder picker opens in. The folder is first written as a template below a known root, so a
 * folder that fits no template yields no request at all. The overload taking an install folder
 * builds the template context and hands over to the one taking a context. The picker half tries
 * the cached row's folders, then the fallbacks, and checks the disk before it settles on one.
 */
#include "save_sync/detection/observe.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "cache_db/save_state.hpp"
#include "core/fs.hpp"
#include "save_sync/detection/templates.hpp"

namespace pq::save_sync {
namespace {

std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset. A relative path is refused below, since its meaning would
  // change with the working directory.
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The folder itself or its nearest existing parent.
std::optional<std::filesystem::path> nearest_existing(std::filesystem::path path) {
  while (true) {
    if (is_existing_folder(path)) return path;
    // Each round shortens the path, so the loop ends: a relative path runs out to an empty parent,
    // and a root is its own parent.
    std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    path = std::move(parent);
  }
}

}  // namespace

std::string observation_origin(std::string_view outcome, std::optional<std::uint8_t> source_kind) {
  // The outcome is tested before the source kind, so "rejected" with kind 2 gives "manual", not
  // "steam_ufs".
  if (outcome == "confirmed" || outcome == "rejected" || outcome == "restore_failed") return "manual";
  // 255 marks a missing kind; it shares the default branch with kinds that have no case here.
  switch (source_kind.value_or(255)) {
    case 0:
      return "manual";
    case 1:
      return "manifest";
    case 2:
      return "steam_ufs";
    case 3:
      return "consensus";
    default:
      return "heuristic";
  }
}

std::optional<ObserveRequest> build_observe_request(const std::string& subject, const std::filesystem::path& folder,
                                                    const std::optional<std::filesystem::path>& install,
                                                    const std::string& outcome, std::optional<std::uint8_t> source_kind,
                                                    const SteamRoots& steam_roots) {
  return build_observe_request(subject, folder, build_template_context(install, steam_roots), outcome, source_kind);
}

std::optional<ObserveRequest> build_observe_request(const std::string& subject, const std::filesystem::path& folder,
                                                    const TemplateContext& context, const std::string& outcome,
                                                    std::optional<std::uint8_t> source_kind) {
  auto path_template = template_from_path(context, folder);
  if (!path_template) return std::nullopt;
  ObserveRequest request;
  request.subject = subject;
  request.os = observation_os_label();
  request.observations.push_back(SaveObservation{.path_template = std::move(*path_template),
                                                 .kind = "save",
                                                 .pattern = std::nullopt,
                                                 .signal = outcome,
                                                 .origin = observation_origin(outcome, source_kind)});
  return request;
}

std::string observation_os_label() { return std::string(kObservedOs); }

PickerFallbacks default_picker_fallbacks() {
  PickerFallbacks out;
  out.profile = env_folder("HOME");
  out.documents = env_folder("XDG_DOCUMENTS_DIR");
  // Needs a home folder; with neither variable usable, both fallbacks stay unset.
  if (!out.documents && out.profile) out.documents = *out.profile / "Documents";
  return out;
}

std::optional<std::filesystem::path> save_picker_start_folder(const cache_db::LocalCache* cache,
                                                              const std::string& subject, bool state_mode,
                                                              const PickerFallbacks& fallbacks) {
  if (cache) {
    auto loaded = cache_db::load_save_state(*cache, subject);
    if (loaded.ok() && *loaded) {
      const auto& row = **loaded;
      // The options point into the row held by `loaded`, so they are valid only inside this block.
      const std::vector<const std::optional<std::string>*> options =
          state_mode ? std::vector{&row.state_path, &row.save_path, &row.candidate_path}
                     : std::vector{&row.save_path, &row.candidate_path, &row.state_path};
      for (const auto* option : options) {
        if (!*option) continue;
        std::filesystem::path path(**option);
        if (!path.is_absolute()) continue;
        // A folder that has since gone still helps: for /a/b/c with only /a left, the picker opens
        // in /a.
        if (auto found = nearest_existing(std::move(path))) return found;
      }
    }
  }
  if (fallbacks.documents && is_existing_folder(*fallbacks.documents)) return fallbacks.documents;
  if (fallbacks.profile && is_existing_folder(*fallbacks.profile)) return fallbacks.profile;
  return std::nullopt;
}

}  // namespace pq::save_sync
