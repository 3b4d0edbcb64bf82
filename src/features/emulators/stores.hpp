#pragma once
// The emulator settings of this machine, in three key-value store files of
// the application-data folder:
//
//   "emulator-roots.json"        "roots" (EmulatorRoot), "forgotten" (ForgottenEmulator)
//   "emulator-executables.json"  "executables" (EmulatorExecutable)
//   "emulator-roms.json"         "folders" (RomFolder)
//
// Reads never fail: an unreadable list reads as empty. Every change is load,
// change in memory, write back, under the one lock of its file, so two
// commands at once cannot lose each other's change. A list that did not
// decode (one bad element is enough) is set aside beside its file before the
// first write over it, so the entries the reader could not see survive.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/describe.hpp"
#include "core/result.hpp"
#include "framework/store.hpp"
#include "json/codec.hpp"
#include "platform/dialogs.hpp"

namespace pq::emulators {

struct EmulatorRoot {
  std::string slug;
  std::string path;
  std::optional<std::string> label;
  bool operator==(const EmulatorRoot&) const = default;
};
constexpr auto json_describe(json::Of<EmulatorRoot>) {
  using R = EmulatorRoot;
  return json::record<R>("EmulatorRoot", json::required("slug", &R::slug), json::required("path", &R::path),
                         json::optional("label", &R::label).optional_in_catalogue());
}

struct ForgottenEmulator {
  std::string slug;
  std::string label;
  std::vector<EmulatorRoot> roots;
  std::vector<std::string> rom_folders;
  std::optional<std::string> executable;
  bool operator==(const ForgottenEmulator&) const = default;
};
constexpr auto json_describe(json::Of<ForgottenEmulator>) {
  using R = ForgottenEmulator;
  return json::record<R>("ForgottenEmulator", json::required("slug", &R::slug), json::required("label", &R::label),
                         json::defaulted("roots", &R::roots), json::defaulted("rom_folders", &R::rom_folders),
                         json::optional("executable", &R::executable).optional_in_catalogue());
}

struct EmulatorExecutable {
  std::string slug;
  std::string path;
  bool operator==(const EmulatorExecutable&) const = default;
};
constexpr auto json_describe(json::Of<EmulatorExecutable>) {
  using R = EmulatorExecutable;
  return json::record<R>("EmulatorExecutable", json::required("slug", &R::slug), json::required("path", &R::path));
}

// A folder of ROMs; no slug: shared by every emulator.
struct RomFolder {
  std::optional<std::string> slug;
  std::string path;
  bool operator==(const RomFolder&) const = default;
};
constexpr auto json_describe(json::Of<RomFolder>) {
  using R = RomFolder;
  return json::record<R>("RomFolder", json::optional("slug", &R::slug), json::required("path", &R::path));
}

inline constexpr std::string_view kRootsFile = "emulator-roots.json";
inline constexpr std::string_view kExecutablesFile = "emulator-executables.json";
inline constexpr std::string_view kRomsFile = "emulator-roms.json";
inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::emulators";

class ExecutableCache;

// What the emulator code keeps for the process: one lock per store file,
// the executable detection cache and the Flatpak application list. Made with
// the program's "store" plug-in, which its files open through (none: no
// file opens).
class EmulatorState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::emulators::EmulatorState";
  explicit EmulatorState(fw::StorePlugin* plugin = nullptr);
  ~EmulatorState();
  fw::StorePlugin* store_plugin() const { return plugin_; }
  std::mutex& file_lock(std::string_view file);
  ExecutableCache& executables() { return *executables_; }
  // The native pickers of the emulator commands; none reads as cancelled.
  void set_dialogs(std::shared_ptr<platform::FileDialogs> dialogs) {
    std::lock_guard lock(locks_mutex_);
    dialogs_ = std::move(dialogs);
  }
  std::shared_ptr<platform::FileDialogs> dialogs() {
    std::lock_guard lock(locks_mutex_);
    return dialogs_;
  }

 private:
  fw::StorePlugin* const plugin_;
  std::shared_ptr<platform::FileDialogs> dialogs_;
  std::mutex locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
  std::unique_ptr<ExecutableCache> executables_;
};

// How the emulator code reaches its files: `open` gives the store of a file
// name (none when it cannot be opened, with the reason).
struct EmulatorFiles {
  std::function<Result<std::shared_ptr<fw::Store>>(std::string_view file)> open;
  std::shared_ptr<EmulatorState> state;
};

// The store files of `folder`, opened through `plugin`.
EmulatorFiles files_in(fw::StorePlugin& plugin, std::filesystem::path folder, std::shared_ptr<EmulatorState> state);

std::vector<EmulatorRoot> load_emulator_roots(const EmulatorFiles& files);
Status save_emulator_roots(const EmulatorFiles& files, const std::vector<EmulatorRoot>& roots);
std::vector<ForgottenEmulator> load_forgotten_emulators(const EmulatorFiles& files);
Status save_forgotten_emulators(const EmulatorFiles& files, const std::vector<ForgottenEmulator>& forgotten);
std::vector<EmulatorExecutable> load_emulator_executables(const EmulatorFiles& files);
std::vector<RomFolder> load_rom_folders(const EmulatorFiles& files);
// The forgotten emulators as "emulator-roots.json" in `folder` holds them,
// read straight from the file (for readers without the store plug-in).
std::vector<ForgottenEmulator> load_forgotten_emulators_in(const std::filesystem::path& folder);

// The changes, each under its file's lock for the whole sequence.
Status update_emulator_roots(const EmulatorFiles& files, const std::function<bool(std::vector<EmulatorRoot>&)>& change);
Status update_forgotten_emulators(const EmulatorFiles& files,
                                  const std::function<bool(std::vector<ForgottenEmulator>&)>& change);
Result<EmulatorExecutable> set_emulator_executable(const EmulatorFiles& files, std::string_view slug, std::string path);
Status remove_emulator_executable(const EmulatorFiles& files, std::string_view slug);
Result<RomFolder> add_rom_folder_entry(const EmulatorFiles& files, std::optional<std::string> slug, std::string path);
Status remove_rom_folder_entry(const EmulatorFiles& files, const std::optional<std::string>& slug,
                               std::string_view path);

}  // namespace pq::emulators

PQ_JSON_DECLARE_CODEC(pq::emulators::EmulatorRoot);
PQ_JSON_DECLARE_CODEC(pq::emulators::ForgottenEmulator);
PQ_JSON_DECLARE_CODEC(pq::emulators::EmulatorExecutable);
PQ_JSON_DECLARE_CODEC(pq::emulators::RomFolder);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::EmulatorRoot);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::ForgottenEmulator);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::EmulatorExecutable);
PQ_BINDINGS_DECLARE_SHAPE(pq::emulators::RomFolder);
