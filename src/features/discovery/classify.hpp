#pragma once
// Classification of the executables offered to discovery: exclusions, root
// options, pruning, grouping and the drop tally; the Games-folder scan.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game_folders/game_config_store.hpp"

namespace pq::platform {
class WindowsEnvironment;
}

namespace pq::discovery {

// The path keys of the user's home, Downloads, Desktop and Documents folders.
struct KnownFolders {
  std::optional<std::string> home, downloads, desktop, documents;
};

struct DiscoveryExclusions {
  std::vector<std::string> installs;
  std::set<std::string> install_exe_names;
  std::vector<std::string> emulator_exes;
  std::vector<std::string> emulator_roots;
};

struct RootOption {
  std::filesystem::path path;
  std::string key;
  std::string id;  // "exe_dir", "parent", "grandparent"
  std::string location;
  std::uint32_t depth = 0;
};

struct DiscoveryCandidate {
  std::filesystem::path exe;
  std::string exe_sha256;
  std::vector<RootOption> options;
  std::optional<std::filesystem::path> product_root;
  std::optional<std::uint32_t> gcs_type;
  bool from_game_config_store = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

struct DropTally {
  std::map<std::string, std::uint64_t> by_reason;
  std::map<std::pair<std::string, std::string>, std::uint64_t> by_path;
  void note_drop(const std::string& reason, const std::optional<std::string>& path = std::nullopt);
};

// What classification reads of the machine: the environment (rule tests in
// a prefix's Windows form), the known folders and the drive roots' keys.
struct ClassifyContext {
  const platform::WindowsEnvironment* env = nullptr;
  KnownFolders known;
  std::vector<std::string> drive_roots;  // path keys of the drive roots
};

ClassifyContext classify_context(const platform::WindowsEnvironment& env);

// An emulator's stored root folder, with its slug.
struct EmulatorRootFolder {
  std::string slug;
  std::filesystem::path folder;
};

// `install_folders`: the folders of the games the user already has; the
// emulators' located executables and stored root folders.
DiscoveryExclusions build_discovery_exclusions(const std::vector<std::filesystem::path>& install_folders,
                                               const std::vector<std::filesystem::path>& emulator_exes,
                                               const std::vector<EmulatorRootFolder>& emulator_roots);

std::vector<DiscoveryCandidate> classify_discovery_entries(const std::vector<game_folders::DiscoveryEntry>& entries,
                                                           const DiscoveryExclusions& exclusions,
                                                           const std::set<std::string>& refused,
                                                           const ClassifyContext& context, DropTally* tally = nullptr);

std::optional<std::filesystem::path> game_root_of_exe(const std::filesystem::path& exe, const ClassifyContext& context);
bool is_root_stop(const std::filesystem::path& folder, const std::string& key, const ClassifyContext& context);
bool covers_other_game(const std::string& key, const std::string& own, const std::vector<std::string>& exe_dirs);
int exe_name_match(const DiscoveryCandidate& candidate);
bool is_known_application(const std::string& lower_name);
// A is under B: longer, starts with B, then "/".
bool key_under(const std::string& a, const std::string& b);

// The main executables of the folders in "<drive>:\Games", drives A to Z.
std::vector<game_folders::DiscoveryEntry> scan_games_folders(const platform::WindowsEnvironment& env);

}  // namespace pq::discovery
