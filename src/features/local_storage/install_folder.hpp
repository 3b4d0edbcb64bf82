#pragma once
// An owned game's install folder in the library folder: where it is, whether
// it is there and how large it is. Each call looks at the disk anew; nothing
// is stored.
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "downloads/manager.hpp"
#include "runtime/task.hpp"

namespace pq::local_storage {

struct InstallFolderInfo {
  std::string path;  // lossy text
  bool exists = false;
};
struct InstallFolderSize {
  std::uint64_t bytes = 0;
  bool exists = false;
};

// The library folder joined with the game id; the error is the download
// manager's (an id that is not one plain folder name is refused).
rt::Task<Result<InstallFolderInfo>> resolve_install_folder(std::shared_ptr<api::FeatureContext> features,
                                                           std::shared_ptr<downloads::DownloadManager> downloads,
                                                           std::string game_id);
// 0 and not existing without a walk when the folder is not there; otherwise
// the size walk on the blocking pool at normal priority.
rt::Task<Result<InstallFolderSize>> measure_install_folder(std::shared_ptr<api::FeatureContext> features,
                                                           std::shared_ptr<downloads::DownloadManager> downloads,
                                                           std::string game_id);

}  // namespace pq::local_storage
