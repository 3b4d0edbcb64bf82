#pragma once
// Emulator folders, forgotten emulators, folder identification, the scan
// context, the emulator save detection and the ROM scan.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/describe.hpp"
#include "emulators/catalog.hpp"
#include "emulators/search.hpp"
#include "emulators/stores.hpp"
#include "json/codec.hpp"
#include "launchers/scan.hpp"
#include "save_sync/detection/templates.hpp"

namespace pq::emulators {

// ---- identification

struct EmulatorMatch {
  std::string slug;
  std::string label;
  std::string confidence;  // "high" or "low"
  std::vector<std::string> evidence;
  std::string root;
  bool operator==(const EmulatorMatch&) const = default;
};
constexpr auto json_describe(json::Of<EmulatorMatch>) {
  using R = EmulatorMatch;
  return json::record<R>("EmulatorMatch", json::required("slug", &R::slug), json::required("label", &R::label),
                         json::required("confidence", &R::confidence), json::required("evidence", &R::evidence),
                         json::required("root", &R::root));
}
struct EmulatorFolderIdentification {
  std::string path;
  std::vector<EmulatorMatch> matches;
};
constexpr auto json_describe(json::Of<EmulatorFolderIdentification>) {
  using R = EmulatorFolderIdentification;
  return json::record<R>("EmulatorFolderIdentification", json::required("path", &R::path),
                         json::required("matches", &R::matches));
}

std::vector<EmulatorMatch> identify_folder(const std::filesystem::path& folder, const std::vector<Emulator>& emulators);

// ---- the support summary

struct EmulatorSupport {
  std::string slug;
  std::string label;
  bool builtin = false;
  std::vector<std::string> systems;
  std::vector<std::string> roots;
  std::vector<std::string> rom_folders;
  std::optional<std::string> executable;
  bool can_launch = false;
};
constexpr auto json_describe(json::Of<EmulatorSupport>) {
  using R = EmulatorSupport;
  return json::record<R>("EmulatorSupport", json::required("slug", &R::slug), json::required("label", &R::label),
                         json::required("builtin", &R::builtin), json::required("systems", &R::systems),
                         json::required("roots", &R::roots), json::required("rom_folders", &R::rom_folders),
                         json::optional("executable", &R::executable), json::required("can_launch", &R::can_launch));
}

// What the operations below need besides the files.
struct EmulatorHost {
  EmulatorFiles files;
  SearchPlaces places;
};

// ---- roots and forgetting

Result<EmulatorRoot> register_emulator_root(const EmulatorHost& host, std::string_view slug,
                                            const std::filesystem::path& folder, std::optional<std::string> label);
Status unregister_emulator_root(const EmulatorHost& host, std::string_view slug, std::string_view path);
Result<EmulatorRoot> add_catalogued_root(const EmulatorHost& host, std::string_view slug,
                                         const std::filesystem::path& folder);
Result<EmulatorRoot> add_custom_root(const EmulatorHost& host, std::string_view label,
                                     const std::filesystem::path& folder);
std::string custom_slug_of(std::string_view label);
Status forget_emulator_settings(const EmulatorHost& host, std::string_view slug);
Status restore_forgotten_emulator(const EmulatorHost& host, std::string_view slug);
std::vector<EmulatorSupport> list_emulator_support(const EmulatorHost& host);

// ---- the scan context

struct ScanContext {
  std::vector<Emulator> catalogue;
  std::vector<save_sync::SaveProfile> save_profiles;
  std::vector<EmulatorRoot> roots;
  std::vector<RomFolder> rom_folders;
  std::vector<EmulatorExecutable> executables;
  // Not part of the lists: where templates expand and programs are looked for.
  save_sync::TemplateContext templates;
  SearchPlaces places;
  std::shared_ptr<EmulatorState> state;
};

std::string template_path_text(const std::filesystem::path& path);
save_sync::SaveProfile local_save_profile(std::string_view slug, std::string_view kind, std::string path_template,
                                          bool is_glob);
ScanContext build_emulator_scan_context(const EmulatorHost& host, save_sync::TemplateContext templates);
// The context as the launchers' scan carries it to the detection.
launchers::EmulatorScanContext launcher_scan_context(ScanContext context);

// ---- save folders from save profiles

std::vector<std::filesystem::path> resolve_save_folders(const save_sync::TemplateContext& context,
                                                        std::string_view text, bool expand);
bool matches_wildcard(std::string_view pattern, std::string_view name);
// Candidates without repeated paths, each with the extensions of its folder's files.
std::vector<records::SavePathCandidate> save_file_extensions(std::vector<records::SavePathCandidate> candidates);
std::vector<records::SavePathCandidate> save_candidates_from_profiles(
    const save_sync::TemplateContext& context, const std::vector<save_sync::SaveProfile>& profiles,
    std::string_view default_reason, std::uint8_t level);

// ---- detection and the ROM scan

using DetectedGame = launchers::LauncherGame;

// The games of the emulators' saves and of the ROM folders; `cut_short`,
// when given, receives the folders whose walk stopped at kWalkLimit.
std::vector<DetectedGame> detect_emulator_games(const ScanContext& context,
                                                std::vector<std::filesystem::path>* cut_short = nullptr);
// Gives the folders whose walk stopped at kWalkLimit, ROMs left unseen.
std::vector<std::filesystem::path> scan_rom_folders(std::vector<DetectedGame>& items, const ScanContext& context);
std::string normalize_title(std::string_view text);
std::vector<std::string> expand_launch_args(const std::vector<std::string>& templates, std::string_view rom,
                                            std::string_view rom_dir, std::string_view rom_stem);
std::string emulator_external_id(std::string_view slug, std::string_view key);

}  // namespace pq::emulators

PQ_JSON_DECLARE_CODEC(pq::emulators::EmulatorMatch);
PQ_JSON_DECLARE_CODEC(pq::emulators::EmulatorFolderIdentification);
PQ_JSON_DECLARE_CODEC(pq::emulators::EmulatorSupport);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::EmulatorMatch);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::EmulatorFolderIdentification);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::EmulatorSupport);
