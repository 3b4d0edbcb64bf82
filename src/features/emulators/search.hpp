#pragma once
// Finding an emulator's program: the one the user chose, an earlier find,
// its root folders, PATH, the program folders of the Windows environment and
// the Flatpak applications, in that order.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "emulators/catalog.hpp"
#include "emulators/stores.hpp"
#include "platform/windows_env.hpp"

namespace pq::emulators {

struct FlatpakApp {
  std::string id;
  bool operator==(const FlatpakApp&) const = default;
};
// A program file or a Flatpak application.
using ExecutableLocation = std::variant<std::filesystem::path, FlatpakApp>;

// The Flatpak listing gives up after this long (the child is then killed).
inline constexpr std::chrono::milliseconds kFlatpakTimeout{10'000};
inline constexpr std::size_t kFlatpakOutputCap = 1 << 20;

// Process-wide finds by slug (only found locations) and the Flatpak list.
// The cache lock is taken before the list lock, never the other way round;
// the listing itself runs under neither.
class ExecutableCache {
 public:
  std::optional<ExecutableLocation> lookup(std::string_view slug);
  void store(const std::string& slug, const ExecutableLocation& location);
  void invalidate(std::string_view slug);
  std::vector<std::string> flatpak_apps();
  // For the tests: how long the listing may run.
  std::chrono::milliseconds flatpak_timeout = kFlatpakTimeout;

 private:
  std::mutex cache_mutex_;
  std::map<std::string, ExecutableLocation, std::less<>> cache_;
  std::mutex list_mutex_;
  std::optional<std::vector<std::string>> flatpak_;
  std::uint64_t flatpak_generation_ = 0;
};

// Where the search looks besides the emulator's roots.
struct SearchPlaces {
  std::optional<std::string> path_variable;  // PATH, ':'-separated
  std::vector<std::filesystem::path> program_folders;
};
// PATH of the process; ProgramFiles, ProgramFiles(x86) and the user's
// Programs folder of the Windows environment as host folders.
SearchPlaces default_search_places(const platform::WindowsEnvironment& env);

std::optional<ExecutableLocation> find_emulator_executable(ExecutableCache& cache, const SearchPlaces& places,
                                                           const Emulator& emulator,
                                                           const std::vector<std::filesystem::path>& roots,
                                                           const std::vector<EmulatorExecutable>& chosen);
std::optional<std::filesystem::path> find_executable_in_folder(const std::vector<std::string>& patterns,
                                                               const std::filesystem::path& folder);
std::optional<std::filesystem::path> resolve_app_bundle(const std::filesystem::path& path);
// "flatpak list --app --columns=application" of the first "flatpak" on
// `path_variable`, bounded in time and output; empty when it cannot run.
std::vector<std::string> list_flatpak_apps(const std::optional<std::string>& path_variable,
                                           std::chrono::milliseconds timeout);
void invalidate_emulator_cache(const EmulatorFiles& files, std::string_view slug);
// "*" matches any run; ASCII case-insensitive.
bool matches_program_pattern(std::string_view pattern, std::string_view name);
// Only the ASCII letters and digits, lower-cased.
std::string alnum_lower(std::string_view text);

}  // namespace pq::emulators
