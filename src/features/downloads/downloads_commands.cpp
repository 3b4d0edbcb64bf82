// The download commands: start, list and steer download jobs, the library
// folder that installs go to, and the check of an install's files. All run as
// their own tasks.
#include "downloads/downloads_commands.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "downloads/files.hpp"
#include "downloads/manager.hpp"
#include "downloads/verify.hpp"

namespace pq::downloads {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Manager = std::shared_ptr<downloads::DownloadManager>;
namespace dl = downloads;

// Parameters are taken by value, here and in the commands below: they then live in the coroutine's
// frame and stay valid while it is suspended. The manager pointer is not moved, which keeps the
// manager alive until the awaited call ends.
rt::Task<api::ApiResult<dl::DownloadProgressEvent>> start(Features f, Manager m, std::string game_id, std::string title,
                                                          std::string cover) {
  co_return co_await m->start_game_download(std::move(f), std::move(game_id), std::move(title), std::move(cover));
}

rt::Task<Result<std::vector<dl::DownloadProgressEvent>>> list(Features f, Manager m) {
  co_return co_await m->list_downloads(std::move(f));
}

rt::Task<Result<dl::DownloadProgressEvent>> progress(Features f, Manager m, std::string id) {
  co_return co_await m->get_download_progress(std::move(f), std::move(id));
}

// Nothing the manager answers is passed on: the command reports success once the call has
// finished.
rt::Task<Status> pause(Features f, Manager m, std::string id) {
  co_await m->pause_download(std::move(f), std::move(id));
  co_return Status{};
}

// Unlike pause and cancel, this hands the manager's status to the caller, so a refused resume is
// visible.
rt::Task<Status> resume(Features f, Manager m, std::string id) {
  co_return co_await m->resume_download(std::move(f), std::move(id));
}

// Reports success after the call ends, as pause does.
rt::Task<Status> cancel(Features f, Manager m, std::string id) {
  co_await m->cancel_download(std::move(f), std::move(id));
  co_return Status{};
}

rt::Task<Status> clear(Features f, Manager m) { co_return co_await m->clear_completed_downloads(std::move(f)); }

// A failure to find the root ends the command with that error; otherwise the path is turned into
// text for the reply.
rt::Task<Result<std::string>> install_directory(Features f, Manager m) {
  PQ_CO_TRY(auto root, co_await m->library_root(std::move(f)));
  co_return path_text(root);
}

rt::Task<Status> set_install_directory(Manager m, std::optional<std::string> path) {
  co_return co_await m->set_library_dir(std::move(path));
}

// Computed from the app data folder alone, so a custom library folder does not change the answer
// and the manager is not needed.
rt::Task<Result<std::string>> default_install_directory(Features f) {
  co_return path_text(dl::default_library_dir(f->app_data));
}

// Here the manager goes before the features, the reverse of the command's own parameters.
rt::Task<api::ApiResult<dl::VerifyIntegrityResult>> verify(Features f, Manager m, std::string game_id) {
  co_return co_await dl::verify_game_integrity(std::move(m), std::move(f), std::move(game_id));
}

}  // namespace

// Binds each command name to its coroutine. The states and arguments listed after a function must
// follow the order of its parameters, since they are matched by position; the quoted argument
// names are the keys a caller uses, so renaming one changes the interface.
void register_downloads_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<dl::DownloadManager> manager{"downloads"};
  table.add_async("start_game_download", &start, features, manager, Arg<std::string>{"game_id"},
                  Arg<std::string>{"title"}, Arg<std::string>{"cover"});
  table.add_async("list_downloads", &list, features, manager);
  table.add_async("get_download_progress", &progress, features, manager, Arg<std::string>{"id"});
  table.add_async("pause_download", &pause, features, manager, Arg<std::string>{"id"});
  table.add_async("resume_download", &resume, features, manager, Arg<std::string>{"id"});
  table.add_async("cancel_download", &cancel, features, manager, Arg<std::string>{"id"});
  table.add_async("clear_completed_downloads", &clear, features, manager);
  table.add_async("get_download_install_directory", &install_directory, features, manager)
      .doc(" Current effective library install directory (custom or default).");
  // Takes the manager without the features, matching the shorter parameter list of its function.
  // The path is optional, so a call can leave it out to go back to the default.
  table
      .add_async("set_download_install_directory", &set_install_directory, manager,
                 Arg<std::optional<std::string>>{"path"})
      .doc(" Set a custom library install root, or `None` / empty to restore the default.");
  table.add_async("get_default_install_directory", &default_install_directory, features)
      .doc(" Returns the default library install directory (`{app_data}/library`).");
  table.add_async("verify_game_integrity", &verify, features, manager, Arg<std::string>{"game_id"});
}

}  // namespace pq::downloads
