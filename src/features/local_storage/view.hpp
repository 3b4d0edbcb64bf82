#pragma once
// The storage view: one LocalGame per installed game folder with its measured
// size, its way of removal and its disk, and one DiskUsage per disk that holds
// games or the library folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache_db/external_games.hpp"
#include "game_folders/game_config_store.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/mod.hpp"
#include "local_storage/system.hpp"

namespace pq::local_storage {

// How a folder can be removed, given all folders; none: no way is offered.
using UninstallResolver =
    std::function<std::optional<UninstallPlan>(const GameFolder&, const std::vector<GameFolder>&)>;

struct StorageView {
  std::vector<LocalGame> games;
  std::vector<DiskUsage> disks;
};

struct ViewInputs {
  const std::vector<GameFolder>& folders;
  const std::vector<cache_db::InstallSizeRow>& rows;
  std::optional<std::string> current_key;  // the worker's install in hand
  std::optional<std::filesystem::path> library_folder;
  std::vector<DiskInfo> disks;
  std::string system_drive;
  // Executables the system saw in use, with the last use.
  std::vector<game_folders::DiscoveryEntry> config_store;
};

// Blocking: the resolver may list folders.
StorageView build_local_storage_view(const ViewInputs& inputs, const UninstallResolver& resolve);

LocalGame local_game_from_folder(const GameFolder& folder, const ViewInputs& inputs, const UninstallResolver& resolve);

// Sets each game's disk_mount and sums its size on that disk: the disk whose
// mount (comparison form) is empty or holds the install, the longest such
// mount winning, the later of equally long ones. Disks keep the order of first
// use; the library folder's disk is listed even without games; then system
// disks first, the rest by mount.
std::vector<DiskUsage> disk_usage(std::vector<LocalGame>& games, const std::optional<std::filesystem::path>& library,
                                  const std::vector<DiskInfo>& disks, const std::string& system_drive);

// The game's save folders that lie in its install folder, each once.
std::vector<std::filesystem::path> saves_inside_install(const GameFolder& folder);
bool has_saves_inside(const GameFolder& folder);

// The way of removal this side decides without the uninstall entries: an own
// install is removed by this program.
std::optional<UninstallPlan> own_install_plan(const GameFolder& folder, const std::vector<GameFolder>& all);

}  // namespace pq::local_storage
