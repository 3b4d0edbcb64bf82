// The uninstall commands: an owned game installed by the download manager,
// any installed game of the storage view, and the name of the installer the
// program was set up with.
#include "core/try.hpp"
#include "downloads/manager.hpp"
#include "library/library_media.hpp"
#include "library/owned_library.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/local_storage_commands.hpp"
#include "local_storage/state.hpp"
#include "local_storage/uninstall.hpp"
#include "local_storage/uninstall_local.hpp"
#include "local_storage/uninstall_owned.hpp"
#include "shell/shell_commands.hpp"

namespace pq::local_storage {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Manager = std::shared_ptr<downloads::DownloadManager>;
using Services = std::shared_ptr<local_storage::UninstallServices>;
using Shell = std::shared_ptr<platform::Shell>;
namespace ls = local_storage;

void forget_size(const api::FeatureContext& f, const std::string& size_key) {
  ls::forget_install_size(library::open_account_cache(f.session, f.app_data), size_key);
}

// The folder is gone: its size row, then the two events.
void report_removed(const api::FeatureContext& f, const ls::GameFolder& folder) {
  forget_size(f, folder.size_key);
  ls::emit_local_storage_removed(f.events, folder);
  ls::emit_local_storage_changed(f.events);
}

rt::Task<api::ApiStatus> uninstall_owned(Features f, Manager m, std::shared_ptr<ls::LocalStorageState> storage,
                                         Services services, std::string game_id, std::string owned_game_id) {
  const std::string key = "pylora:" + owned_game_id;
  PQ_CO_TRY_STATUS(co_await ls::remove_owned_install(f, m, std::move(game_id), std::move(owned_game_id),
                                                     services->processes(), services->launched_game_runs()));
  // The folder is gone: its measured size with it, at once, not at the
  // worker's next pass, which starts now all the same.
  ls::GameFolder folder;
  folder.key = folder.size_key = key;
  folder.source = records::LibrarySource::Pylora;
  report_removed(*f, folder);
  storage->wake().notify();
  co_return api::ApiStatus{};
}

rt::Task<api::ApiResult<ls::UninstallOutcome>> uninstall_local(Shell shell_arg, Features f_arg, Manager m,
                                                               Services services, std::string key, bool skip_backup) {
  // The hooks capture locals: g++ 12 destroys a coroutine parameter that a
  // lambda captured twice.
  const Shell shell = std::move(shell_arg);
  const Features f = std::move(f_arg);
  library::CachedLibraryMedia media;
  PQ_CO_TRY(auto cache, library::open_account_cache(f->session, f->app_data));
  auto folders = co_await ls::gather_game_folders(std::move(cache), f, m, media);
  ls::RemovalHooks hooks;
  hooks.open_link = [shell](std::string_view link) { return shell::open_launcher_link(*shell, link); };
  hooks.forget_size = [f](const std::string& size_key) { forget_size(*f, size_key); };
  hooks.removed = [f](const ls::GameFolder& folder) { report_removed(*f, folder); };
  ls::LocalUninstall with{f, m, std::move(services), std::move(hooks)};
  co_return co_await ls::uninstall_local_game(std::move(with), std::move(folders), std::move(key), skip_backup);
}

Result<std::optional<std::string>> installer_name(api::FeatureContext& f) {
  return ls::read_installer_name(f.app_data);
}

}  // namespace

void register_uninstall_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<downloads::DownloadManager> manager{"downloads"};
  const SharedState<ls::UninstallServices> services{"uninstall"};
  table.add_async("uninstall_owned_game", &uninstall_owned, features, manager,
                  SharedState<ls::LocalStorageState>{"storage"}, services, Arg<std::string>{"game_id"},
                  Arg<std::string>{"owned_game_id"});
  table.add_async("uninstall_local_game", &uninstall_local, SharedState<platform::Shell>{"shell"}, features, manager,
                  services, Arg<std::string>{"key"}, Arg<bool>{"skip_backup"});
  table.add_sync("read_installer_name", &installer_name, State<api::FeatureContext>{"features"});
}

}  // namespace pq::local_storage
