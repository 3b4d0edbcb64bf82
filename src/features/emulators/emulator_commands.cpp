/*
 * Bridges the app's command table to the emulator, ROM folder and cloud-save operations, which do
 * the real work elsewhere. Handlers take shared state first and the caller's arguments after it,
 * build a host from that state and pass on the result or error of the operation they call. Those
 * that need a path from the user go through one dialog helper and treat a closed dialog as success
 * with an empty value. The two that remove an emulator's games also open the local cache through
 * the save engine, and there the order of steps decides what is left after a failure. Registration
 * at the end ties each handler to its command name and argument keys.
 */
#include "emulators/emulator_commands.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "emulators/library_scan.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/queue/replay.hpp"

namespace pq::emulators {

using namespace ipc;
namespace fs = std::filesystem;

namespace {

using Emulators = std::shared_ptr<EmulatorState>;
using Engine = std::shared_ptr<const save_sync::SaveEngine>;

// The engine's opener is a callable that may be unset; testing it first turns that case into an
// ordinary error instead of a call on an empty function. Each call asks the engine for a cache
// anew, so callers hold one only for the scope that needs it.
Result<cache_db::LocalCache> open_cache(const save_sync::SaveEngine& engine) {
  if (!engine.open_cache) return err("Not authenticated");
  return engine.open_cache();
}

// The dialog's first folder: `start` or its nearest existing ancestor when it
// is absolute; else none (the dialog falls back on Documents, then the
// profile folder).
std::optional<fs::path> dialog_start_folder(const std::optional<std::string>& start) {
  if (!start) return std::nullopt;
  fs::path at(*start);
  if (!at.is_absolute()) return std::nullopt;
  // Climbs one level at a time. With "/games/psp/old" given and only "/games" present, it tries
  // three paths and returns "/games".
  for (;; at = at.parent_path()) {
    if (is_existing_folder(at)) return at;
    // A root is its own parent, so this ends the loop when not even the root exists, such as a
    // drive that is not mounted.
    if (at == at.parent_path()) return std::nullopt;
  }
}

// The state and `start` are references used by a coroutine, so the caller must keep both alive
// until it has awaited the result. The handlers do so by awaiting at once with values from their
// own frames. A missing dialog service gives none, which callers cannot tell from a cancelled
// dialog.
rt::Task<std::optional<fs::path>> pick(EmulatorState& state, std::string_view title,
                                       const std::optional<std::string>& start, bool file) {
  auto dialogs = state.dialogs();
  if (!dialogs) co_return std::nullopt;
  folder_dialog::PickRequest request;
  request.title = std::string(title);
  request.start_folder = dialog_start_folder(start);
  if (file) {
    request.filter_name = std::string(folder_dialog::kApplicationsFilterName);
    // Beside the Windows programs (started through Wine), the native ones
    // this machine runs: AppImages, and programs and scripts by their type.
    request.filter_extensions = folder_dialog::kApplicationsFilterExtensions;
    // Must follow the assignment above, which replaces the whole list.
    request.filter_extensions.push_back("appimage");
    request.filter_mime_types = {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
                                 "application/x-shellscript", "application/vnd.appimage"};
    co_return co_await folder_dialog::pick_file(*dialogs, std::move(request));
  }
  co_return co_await folder_dialog::pick_folder(*dialogs, std::move(request));
}

Result<std::vector<Emulator>> list_emulator_catalog(Emulators emulators) {
  return emulator_catalog(host_of(emulators).files);
}

rt::Task<Result<std::vector<EmulatorSupport>>> list_emulator_roots(Emulators emulators) {
  // Taken before the switch of thread, so the blocking job owns its own host and does not reach
  // into the shared state.
  auto host = host_of(emulators);
  auto job = [host = std::move(host)] { return list_emulator_support(host); };
  try {
    co_return co_await rt::spawn_blocking(std::move(job));
  } catch (const std::exception& e) {
    // The listing returns a plain vector with no error channel, so a failure can only arrive as an
    // exception; it becomes a command error here.
    co_return err(std::string("Failed to read the emulator settings: ") + e.what());
  }
}

rt::Task<Result<std::optional<EmulatorFolderIdentification>>> identify_emulator_folder(
    Emulators emulators, std::optional<std::string> start) {
  auto chosen = co_await pick(*emulators, folder_dialog::kTitleEmulatorFolder, start, false);
  if (!chosen) co_return std::optional<EmulatorFolderIdentification>();
  auto host = host_of(emulators);
  EmulatorFolderIdentification out{path_text(*chosen), identify_folder(*chosen, emulator_catalog(host.files))};
  co_return std::optional<EmulatorFolderIdentification>(std::move(out));
}

Result<EmulatorRoot> add_emulator_root(Emulators emulators, std::string slug, std::string path) {
  return add_catalogued_root(host_of(emulators), slug, fs::path(path));
}
Result<EmulatorRoot> add_custom_emulator_root(Emulators emulators, std::string label, std::string path) {
  return add_custom_root(host_of(emulators), label, fs::path(path));
}
Status remove_emulator_root(Emulators emulators, std::string slug, std::string path) {
  return unregister_emulator_root(host_of(emulators), slug, path);
}

// The settings go first and need no cache. If the cache then fails to open, for instance with "Not
// authenticated", the command reports that error with the settings already forgotten. Games on the
// server are not touched here, unlike in delete_emulator.
rt::Task<Status> forget_emulator(Emulators emulators, Engine engine, std::string slug) {
  PQ_CO_TRY_STATUS(forget_emulator_settings(host_of(emulators), slug));
  PQ_CO_TRY(auto cache, open_cache(*engine));
  PQ_CO_TRY_STATUS(save_sync::remove_emulator_games_locally(cache, slug));
  co_return Status{};
}

rt::Task<Status> delete_emulator(Emulators emulators, Engine engine, std::shared_ptr<save_sync::QueueReplay> replay,
                                 std::shared_ptr<save_sync::ForgottenGames> forgotten, std::string slug) {
  // The ids are gathered before anything is removed, because the local games are where they are
  // read from. A game without a remote part has no id to send and is left to the local removal
  // below.
  std::vector<std::string> server_ids;
  {
    // The inner scope releases this cache before the awaits that follow; a second one is opened
    // afterwards.
    PQ_CO_TRY(auto cache, open_cache(*engine));
    for (const auto& game : save_sync::emulator_games(cache, slug))
      if (game.remote) server_ids.push_back(game.remote->id);
  }
  // One game at a time, and the first error ends the command. The local removal and the forgetting
  // of the settings below are then not reached, so the emulator stays configured.
  for (const auto& id : server_ids)
    PQ_CO_TRY_STATUS(co_await save_sync::remove_external_game(replay, forgotten, id, false));
  {
    PQ_CO_TRY(auto cache, open_cache(*engine));
    PQ_CO_TRY_STATUS(save_sync::remove_emulator_games_locally(cache, slug));
  }
  PQ_CO_TRY_STATUS(forget_emulator_settings(host_of(emulators), slug));
  co_return Status{};
}

Result<std::vector<ForgottenEmulator>> list_forgotten_emulators(Emulators emulators) {
  return load_forgotten_emulators(host_of(emulators).files);
}
Status restore_emulator(Emulators emulators, std::string slug) {
  return restore_forgotten_emulator(host_of(emulators), slug);
}
Result<std::vector<RomFolder>> list_rom_folders(Emulators emulators) {
  return load_rom_folders(host_of(emulators).files);
}

// Without a slug the folder is stored as belonging to no particular emulator.
rt::Task<Result<std::optional<RomFolder>>> add_rom_folder(Emulators emulators, std::optional<std::string> slug,
                                                          std::optional<std::string> start) {
  auto chosen = co_await pick(*emulators, folder_dialog::kTitleRomFolder, start, false);
  if (!chosen) co_return std::optional<RomFolder>();
  auto host = host_of(emulators);
  PQ_CO_TRY(auto folder, add_rom_folder_entry(host.files, slug, path_text(*chosen)));
  // Runs only once the folder is stored: giving a forgotten emulator a ROM folder brings it back
  // into use.
  if (slug) PQ_CO_TRY_STATUS(restore_forgotten_emulator(host, *slug));
  co_return std::optional<RomFolder>(std::move(folder));
}

Status remove_rom_folder(Emulators emulators, std::optional<std::string> slug, std::string path) {
  return remove_rom_folder_entry(host_of(emulators).files, slug, path);
}

rt::Task<Result<std::optional<EmulatorExecutable>>> pick_emulator_executable(Emulators emulators, std::string slug,
                                                                             std::optional<std::string> start) {
  auto chosen = co_await pick(*emulators, folder_dialog::kTitleEmulatorApp, start, true);
  if (!chosen) co_return std::optional<EmulatorExecutable>();
  const std::string name = chosen->filename().string();
  // Refused before anything is stored. "Emu.LNK" has its last dot at 3, and the rest in lower case
  // is "lnk", so it is rejected; a file named just ".lnk" passes, as a leading dot starts no
  // extension.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && to_lower_ascii(name.substr(dot + 1)) == "lnk")
    co_return err("A Windows shortcut cannot be launched. Pick the emulator's own .exe instead.");
  auto host = host_of(emulators);
  PQ_CO_TRY(auto stored, set_emulator_executable(host.files, slug, path_text(*chosen)));
  // As with ROM folders, choosing a program for a forgotten emulator restores it, after the choice
  // has been stored.
  PQ_CO_TRY_STATUS(restore_forgotten_emulator(host, slug));
  co_return std::optional<EmulatorExecutable>(std::move(stored));
}

Status clear_emulator_executable(Emulators emulators, std::string slug) {
  return remove_emulator_executable(host_of(emulators).files, slug);
}

}  // namespace

// States and arguments are listed in the order of the handler's parameters. The quoted argument
// names are the keys callers send, so "emulator_slug" stays even though the parameters are called
// `slug`. Handlers that return a Task go through add_async, the rest through add_sync.
void register_emulator_commands(ipc::CommandTable& table) {
  const SharedState<EmulatorState> emulator_state{"emulators"};
  const SharedState<save_sync::SaveEngine> engine{"engine"};
  table.add_sync("list_emulator_catalog", &list_emulator_catalog, emulator_state);
  table.add_async("list_emulator_roots", &list_emulator_roots, emulator_state);
  table.add_async("identify_emulator_folder", &identify_emulator_folder, emulator_state,
                  Arg<std::optional<std::string>>{"start"});
  table.add_sync("add_emulator_root", &add_emulator_root, emulator_state, Arg<std::string>{"emulator_slug"},
                 Arg<std::string>{"path"});
  table.add_sync("add_custom_emulator_root", &add_custom_emulator_root, emulator_state, Arg<std::string>{"label"},
                 Arg<std::string>{"path"});
  table.add_sync("remove_emulator_root", &remove_emulator_root, emulator_state, Arg<std::string>{"emulator_slug"},
                 Arg<std::string>{"path"});
  table.add_async("forget_emulator", &forget_emulator, emulator_state, engine, Arg<std::string>{"emulator_slug"});
  table.add_async("delete_emulator", &delete_emulator, emulator_state, engine,
                  SharedState<save_sync::QueueReplay>{"replay"}, SharedState<save_sync::ForgottenGames>{"forgotten"},
                  Arg<std::string>{"emulator_slug"});
  table.add_sync("list_forgotten_emulators", &list_forgotten_emulators, emulator_state);
  table.add_sync("restore_emulator", &restore_emulator, emulator_state, Arg<std::string>{"emulator_slug"});
  table.add_sync("list_rom_folders", &list_rom_folders, emulator_state);
  table.add_async("add_rom_folder", &add_rom_folder, emulator_state, Arg<std::optional<std::string>>{"emulator_slug"},
                  Arg<std::optional<std::string>>{"start"});
  table.add_sync("remove_rom_folder", &remove_rom_folder, emulator_state,
                 Arg<std::optional<std::string>>{"emulator_slug"}, Arg<std::string>{"path"});
  table.add_async("pick_emulator_executable", &pick_emulator_executable, emulator_state,
                  Arg<std::string>{"emulator_slug"}, Arg<std::optional<std::string>>{"start"});
  table.add_sync("clear_emulator_executable", &clear_emulator_executable, emulator_state,
                 Arg<std::string>{"emulator_slug"});
}

}  // namespace pq::emulators
