#pragma once
// The cloud-save engine as the program composes it: its services taken from
// the sign-in stack, the hooks it fills (the uninstall backup), and its start
// once the window runs (restores a killed run left half done are put back,
// old staging folders go, the queue is reached, the save folders are watched
// and the background loops start).
#include <memory>
#include <string>

#include "app/services.hpp"
#include "core/result.hpp"
#include "downloads/manager.hpp"
#include "framework/app.hpp"
#include "game_folders/folder_index.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/observer/observer.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/restore/restore_outcomes.hpp"
#include "save_sync/restore/subject_restore.hpp"
#include "save_sync/shared/status.hpp"
#include "save_sync/state.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "save_sync/sync_pass/sync_pass.hpp"
#include "save_sync/sync_pass/watch.hpp"

namespace pq::game_launch {
class GameLaunchState;
}

namespace pq::app {

std::shared_ptr<save_sync::SaveEngine> make_save_engine(const AuthServices& auth,
                                                        std::shared_ptr<save_sync::SaveSyncState> state);

// The backup that follows a change of a title's save folder, over the engine.
std::shared_ptr<save_sync::FolderChangeBackup> make_folder_change_backup(
    std::shared_ptr<const save_sync::SaveEngine> engine);

// A backup for a caller that wants a plain status (the uninstall).
rt::Task<Status> backup_subject_status(std::shared_ptr<const save_sync::SaveEngine> engine, std::string subject);

// The game observer over the engine: games found among the processes (Wine
// loaders included), folders read inside the default Wine prefix.
std::shared_ptr<save_sync::ObserverServices> make_observer_services(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                                    std::shared_ptr<save_sync::ObserverState> registry);
// The build hash restore outcomes are filed under: an owned game's from the
// build the download manager installed. The manager and the feature
// context are held weakly (the hash lives in the program's own state).
save_sync::GameVersionHash make_game_version_hash(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                  std::weak_ptr<downloads::DownloadManager> downloads,
                                                  std::weak_ptr<api::FeatureContext> features);
// The observer's steps around a launch report the outcome of a restore
// waiting in the tracker (held weakly, as the program owns it).
void lend_restore_outcomes(save_sync::ObserverServices& services, std::weak_ptr<save_sync::OutcomeTracker> tracker,
                           save_sync::GameVersionHash version_hash);
// Owned games' play sessions start and stop the observer of their save
// subject, while cloud saves are on.
void lend_save_observer(fw::App& app, game_launch::GameLaunchState& sessions);
// The sync pass over the engine: the folder search over the shared index,
// the download manager's install folders, confirmed folders written into the
// mirror.
std::shared_ptr<save_sync::SyncPass> make_sync_pass(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                    std::shared_ptr<game_folders::FolderIndexCache> index,
                                                    std::shared_ptr<downloads::DownloadManager> downloads,
                                                    std::shared_ptr<api::FeatureContext> features,
                                                    std::shared_ptr<save_sync::ForgottenGames> forgotten = nullptr);
// The exit watch of launched external games: the process table polled for
// the game's program (or, for a game a link started, anything running from
// its install folder).
std::shared_ptr<save_sync::ExitWatch> make_exit_watch(std::shared_ptr<const save_sync::QueueReplay> replay);
// The pull of a subject after a "cloud_save_updated" event.
std::shared_ptr<save_sync::CloudEventPull> make_cloud_event_pull(std::shared_ptr<const save_sync::SaveEngine> engine);

// What a restore asks of the program: a folder made the title's confirmed
// save folder, the watch re-armed, the processes running from an install
// folder, the build hash of the title's game and the backend told of a
// restore that failed while its files were put in place. The watch is held
// weakly (the program owns it).
std::shared_ptr<save_sync::RestoreServices> make_restore_services(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                                  std::weak_ptr<save_sync::SaveWatch> watch,
                                                                  save_sync::GameVersionHash version_hash);

// The engine's background loops (the reconcile pass and the folder-change
// task), managed so that what the program runs is what others can reach.
std::shared_ptr<save_sync::SaveLoops> make_save_loops(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                      std::weak_ptr<save_sync::SaveWatch> watch);

// Once the window runs.
void start_save_engine(fw::App& app);

}  // namespace pq::app
