/*
 * Gathers the features' event lists into one vector of signatures, entering the payload types into
 * the caller's set on the way, and then sorts the vector into the published order. The sort key is
 * a name's index in a fixed list.
 */
#include "program/events.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "api/events.hpp"
#include "auth/events.hpp"
#include "auth/sign_in_view.hpp"
#include "data_export/events.hpp"
#include "downloads/events.hpp"
#include "downloads/records.hpp"
#include "game_launch/records.hpp"
#include "local_storage/state.hpp"
#include "realtime/events.hpp"
#include "save_sync/records/events.hpp"
#include "sdk_server/lobby_events.hpp"
#include "shell/deep_links.hpp"

namespace pq::program {
namespace {

// The order of the web interface's generated event map as it was first
// published; kept so the generated file does not reshuffle. An event missing
// here still reaches the catalogue, after these, in the order collected.
constexpr std::array<std::string_view, 16> kPublishedOrder{
    "api-error",         "auth-offline-changed",  "auth-session-lost",    "auth-storage-error",
    "auth-verified",     "save-share-claim",      "game-launch-request",  "oauth-callback",
    "download-progress", "oauth-callback-error",  "verify-progress",      "local-storage-changed",
    "save-sync-changed", "library-scan-progress", "data-export-progress", "sdk-lobby-changed",
};

// "api-error" gives 0 and "sdk-lobby-changed" 15. For an unlisted name find returns end(), which
// gives 16, a place after all the listed ones.
std::size_t published_place(std::string_view name) {
  return static_cast<std::size_t>(std::find(kPublishedOrder.begin(), kPublishedOrder.end(), name) -
                                  kPublishedOrder.begin());
}

}  // namespace

std::vector<bindings::EventSignature> describe_events(bindings::TypeSet& types) {
  std::vector<bindings::EventSignature> out;
  // Generic because the lists, and the events within a list, can differ in type. Types enter the
  // set in the order of the calls below, which the later sort does not change.
  auto collect = [&](const auto& list) {
    list.for_each([&](const auto& event) { out.push_back(bindings::describe_event(event, types)); });
  };
  collect(api::kApiEvents);
  collect(auth::kSessionEvents);
  collect(auth::kSignInViewEvents);
  collect(shell::kDeepLinkEvents);
  collect(downloads::kDownloadRecordEvents);
  collect(downloads::kVerifyEvents);
  collect(local_storage::kLocalStorageEvents);
  collect(save_sync::kSaveSyncEvents);
  collect(data_export::kDataExportEvents);
  collect(sdk_server::kLobbyEvents);
  collect(game_launch::kGameLaunchEvents);
  collect(realtime::kRealtimeEvents);
  // The sort has to be stable: unlisted names all share place 16 and would otherwise lose the
  // order in which they were collected.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return published_place(a.name) < published_place(b.name); });
  return out;
}

}  // namespace pq::program
