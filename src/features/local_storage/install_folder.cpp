/*
 * Finds an owned game's install folder through the download manager and looks at the disk for its
 * presence or its size. Both functions begin with the same path lookup and end early with its
 * error. Only the size function goes on to walk the folder, and it does so away from the awaiting
 * task.
 */
#include "local_storage/install_folder.hpp"

#include <fmt/format.h>
#include <exception>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "local_storage/walk.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;

rt::Task<Result<InstallFolderInfo>> resolve_install_folder(std::shared_ptr<api::FeatureContext> features,
                                                           std::shared_ptr<downloads::DownloadManager> downloads,
                                                           std::string game_id) {
  PQ_CO_TRY(auto folder, co_await downloads->game_install_path(std::move(features), std::move(game_id)));
  co_return InstallFolderInfo{path_text(folder), is_existing_folder(folder)};
}

rt::Task<Result<InstallFolderSize>> measure_install_folder(std::shared_ptr<api::FeatureContext> features,
                                                           std::shared_ptr<downloads::DownloadManager> downloads,
                                                           std::string game_id) {
  PQ_CO_TRY(auto folder, co_await downloads->game_install_path(std::move(features), std::move(game_id)));
  // A missing folder is a normal answer, not an error.
  if (!is_existing_folder(folder)) co_return InstallFolderSize{0, false};
  auto walk = [folder] { return measure_folder_bytes(folder); };
  // Whatever the walk throws comes back out of the co_await. The handlers only note the text, and
  // the single return below turns it into an error Result, so callers see no exception from the
  // walk.
  std::string failure;
  try {
    co_return InstallFolderSize{co_await rt::run_blocking(std::move(walk)), true};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the measuring task ended without a result";
  }
  co_return err(fmt::format("Failed to measure the install folder: {}", failure));
}

}  // namespace pq::local_storage
