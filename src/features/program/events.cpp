#include "program/events.hpp"

#include "api/events.hpp"
#include "auth/events.hpp"
#include "auth/sign_in_view.hpp"
#include "data_export/events.hpp"
#include "downloads/events.hpp"
#include "downloads/records.hpp"
#include "local_storage/state.hpp"
#include "save_sync/events.hpp"
#include "sdk_server/lobby_events.hpp"
#include "shell/deep_links.hpp"

namespace pq::program {

std::vector<bindings::EventSignature> describe_events(bindings::TypeSet& types) {
  using bindings::describe_event;
  return {
      describe_event(api::kApiError, types),
      describe_event(api::kAuthOfflineChanged, types),
      describe_event(auth::kAuthSessionLost, types),
      describe_event(auth::kAuthStorageError, types),
      describe_event(shell::kAuthVerified, types),
      describe_event(shell::kSaveShareClaim, types),
      describe_event(shell::kGameLaunchRequest, types),
      describe_event(auth::kOAuthCallbackEvent, types),
      describe_event(downloads::kDownloadProgress, types),
      describe_event(auth::kOAuthCallbackErrorEvent, types),
      describe_event(downloads::kVerifyProgress, types),
      describe_event(local_storage::kLocalStorageChanged, types),
      describe_event(save_sync::kSaveSyncChanged, types),
      describe_event(save_sync::kLibraryScanProgress, types),
      describe_event(data_export::kDataExportProgress, types),
      describe_event(sdk_server::kSdkLobbyChanged, types),
  };
}

}  // namespace pq::program
