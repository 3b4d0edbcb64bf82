#pragma once
// The Windows side of a Wine prefix: its registry, its drives, the mapping
// between Windows and host paths, its known folders and variables.
//
// Other launchers, emulators and games describe themselves in Windows terms;
// the scanners ask this object instead of the system. A machine without a
// prefix gives an empty environment: no registry keys, no drives, no folders,
// so every scanner finds nothing and nothing fails.
//
//   auto env = WindowsEnvironment::process_default();
//   if (auto data = env.variable("ProgramData"))            // "C:\ProgramData"
//     if (auto host = env.to_host_path(*data + "\\Epic"))  // ~/.wine/drive_c/ProgramData/Epic
//       ...
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.hpp"

namespace pq::platform {

enum class KnownFolder {
  Profile,
  Documents,
  Desktop,
  Downloads,
  RoamingAppData,
  LocalAppData,
  LocalAppDataLow,  // "LocalLow", beside LocalAppData
  SavedGames,
  UserProgramFiles,  // LocalAppData\Programs
};

class WindowsEnvironment {
 public:
  // The empty environment.
  WindowsEnvironment();

  // The environment of the prefix folder; empty when it holds no "drive_c".
  // A game's own compatibility prefix opens the same way.
  static WindowsEnvironment open(const std::filesystem::path& prefix);
  // $WINEPREFIX when set, else ~/.wine when it holds "drive_c", else empty.
  static WindowsEnvironment process_default();
  // Only the folder process_default() opens, without reading it.
  static std::optional<std::filesystem::path> default_prefix();

  // None for the empty environment.
  const std::optional<std::filesystem::path>& prefix() const { return prefix_; }
  const RegistryView& registry() const { return *registry_; }

  // The host folder of a drive letter ('A' to 'Z', either case): "c:" is
  // "drive_c", the others follow the links "dosdevices/<letter>:".
  std::optional<std::filesystem::path> drive_root(char letter) const;

  // The host path of an absolute Windows path ("C:\Users\x", "c:/a/b").
  // Components missing under their exact name are matched ignoring ASCII case
  // against what is there; ".." stops at the drive root. UNC, relative and
  // drive-relative paths and unknown drives give none.
  std::optional<std::filesystem::path> to_host_path(std::string_view windows_path) const;
  // The Windows path of a host path inside one of the prefix's drives (the
  // drive with the longest matching root), with '\' separators.
  std::optional<std::string> to_windows_path(const std::filesystem::path& host_path) const;

  // The folder as a Windows path, and as a host path. Not checked for existence.
  std::optional<std::string> known_folder(KnownFolder folder) const;
  std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) const;

  // "ProgramData", "ProgramFiles" and "ProgramFiles(x86)" (names ignore ASCII
  // case): the system Environment key, else the prefix's program folders,
  // else Wine's defaults. None in the empty environment.
  std::optional<std::string> variable(std::string_view name) const;

 private:
  std::optional<std::string> profile() const;
  std::optional<std::string> expand(std::string_view text, int depth = 0) const;
  std::optional<std::string> variable_at(std::string_view name, int depth) const;

  std::optional<std::filesystem::path> prefix_;
  std::shared_ptr<MemoryRegistry> registry_;
  std::array<std::optional<std::filesystem::path>, 26> drives_;
};

}  // namespace pq::platform
