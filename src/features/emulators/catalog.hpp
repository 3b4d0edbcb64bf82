#pragma once
// The emulators the launcher knows, in one list rebuilt on every call: the
// fifty compiled-in definitions, then those the backend declares in its
// save-profile catalogue (kept in "save-profiles.json" by the library scan),
// then a custom entry per root slug nothing else knows.
//
//   for (const Emulator& e : emulator_catalog(files)) ...
//
// Extension patterns: "#" alone is one or more digits, a trailing "#" one or
// more digits after the text before it, anything else the equal extension.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bindings/describe.hpp"
#include "emulators/stores.hpp"
#include "json/codec.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"

namespace pq::emulators {

// Where an emulator keeps saves ("save") or states ("state"), relative to
// its folder; a "*" component stands for any one folder name.
struct EmulatorFolder {
  std::string kind;
  std::string relative;
  bool operator==(const EmulatorFolder&) const = default;
};
constexpr auto json_describe(json::Of<EmulatorFolder>) {
  using R = EmulatorFolder;
  return json::record<R>("EmulatorFolder", json::required("kind", &R::kind), json::required("relative", &R::relative));
}

// How an emulator's save data is cut into library entries.
enum class Segmentation { ByStem, Shared, Custom };
constexpr auto json_describe(json::Of<Segmentation>) {
  using S = Segmentation;
  return json::unit_enum<S>("Segmentation", {{S::ByStem, "by_stem"}, {S::Shared, "shared"}, {S::Custom, "custom"}});
}

struct Emulator {
  std::string slug;
  std::string label;
  std::vector<std::string> systems;
  std::vector<std::string> executables;
  std::optional<std::string> flatpak_id;
  std::vector<std::string> config_files;
  std::vector<EmulatorFolder> folders;
  std::vector<std::string> save_extensions;
  std::vector<std::string> state_extensions;
  std::vector<std::string> rom_extensions;
  std::vector<std::string> launch_args;
  Segmentation segmentation = Segmentation::ByStem;
  bool builtin = false;
  bool operator==(const Emulator&) const = default;
};
constexpr auto json_describe(json::Of<Emulator>) {
  using R = Emulator;
  return json::record<R>("Emulator", json::required("slug", &R::slug), json::required("label", &R::label),
                         json::required("systems", &R::systems), json::required("executables", &R::executables),
                         json::required("flatpak_id", &R::flatpak_id), json::required("config_files", &R::config_files),
                         json::required("folders", &R::folders), json::required("save_extensions", &R::save_extensions),
                         json::required("state_extensions", &R::state_extensions),
                         json::required("rom_extensions", &R::rom_extensions),
                         json::required("launch_args", &R::launch_args),
                         json::required("segmentation", &R::segmentation), json::required("builtin", &R::builtin));
}

// The backend's min_client_version is compared with this.
inline constexpr std::string_view kClientVersion = "0.1.0";
inline constexpr std::string_view kSaveProfilesFile = "save-profiles.json";
inline constexpr std::string_view kSaveProfilesKey = "profiles";

// The fifty built-in definitions, in their fixed order.
const std::vector<Emulator>& builtin_emulators();
const Emulator* builtin_emulator(std::string_view slug);
// The 18 save and 20 state patterns used where a definition's list is empty.
const std::vector<std::string>& common_save_extensions();
const std::vector<std::string>& common_state_extensions();
// Every save and state pattern of the built-ins (common lists for empty
// ones), in byte order, once each.
const std::vector<std::string>& builtin_save_state_patterns();
// The save and state patterns of the generic "other" definition: the common
// lists, built once.
struct SaveExtensionLists {
  std::vector<std::string> saves;
  std::vector<std::string> states;
};
const SaveExtensionLists& default_emulator_save_extensions();
// The ROM extensions of the built-ins, each once, in byte order (92).
const std::vector<std::string>& all_rom_extensions();
// The definition's lists with the common ones in place of empty ones.
const std::vector<std::string>& save_patterns_of(const Emulator& e);
const std::vector<std::string>& state_patterns_of(const Emulator& e);

Emulator custom_emulator(std::string_view slug, std::string_view label);
// The generic custom definition ("other").
const Emulator& other_emulator();
std::string label_from_slug(std::string_view slug);
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> parse_version_triple(std::string_view text);
// The slugs the backend declares for a newer client than this one.
std::vector<std::string> too_new_slugs(const save_sync::SaveProfilesResponse& response);

std::vector<Emulator> emulator_catalog(const EmulatorFiles& files);
// Never fails to its caller: failures are logged.
void store_save_profiles(const EmulatorFiles& files, const save_sync::SaveProfilesResponse& response);
std::optional<save_sync::SaveProfilesResponse> load_stored_save_profiles(const EmulatorFiles& files);

}  // namespace pq::emulators

PQ_JSON_DECLARE_CODEC(pq::emulators::EmulatorFolder);
PQ_JSON_DECLARE_CODEC(pq::emulators::Segmentation);
PQ_JSON_DECLARE_CODEC(pq::emulators::Emulator);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::EmulatorFolder);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::Segmentation);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::Emulator);
