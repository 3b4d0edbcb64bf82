// The payload texts of the declared events, byte for byte as the web
// interface reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/events.hpp"
#include "auth/events.hpp"
#include "auth/sign_in_view.hpp"
#include "data_export/events.hpp"
#include "downloads/events.hpp"
#include "downloads/records.hpp"
#include "game_launch/records.hpp"
#include "json/reader.hpp"
#include "local_storage/state.hpp"
#include "realtime/events.hpp"
#include "save_sync/records/events.hpp"
#include "sdk_server/lobby_events.hpp"
#include "shell/deep_links.hpp"
#include "support/recording_events.hpp"

namespace pq::ipc {
namespace {

// One event as produced, next to the name and payload it must have. The expected values are views,
// which is fine for string literals because those live as long as the program.
struct Case {
  events::EventText text;
  std::string_view name;
  std::string_view payload;
};

// Each row builds an event's text from a braced record and compares it as a whole string, so
// member order, spacing and number format all count. Reordering a record's described fields or
// renaming one breaks its row even if the JSON would still mean the same.
TEST(EventPayloads, DeclaredRecordsWriteTheEventsTexts) {
  // Several rules show up in the rows. An empty optional is written as null and its key stays, as
  // with code and trace_id in the parse error. An event without data has the payload null, not an
  // empty object. Floating values keep a fraction, so speeds of 0 and 100 become 0.0 and 100.0,
  // while the byte counts 3 and 8 stay whole. Free JSON inside ws-event comes out with its keys
  // sorted at every level: z, a with y, b inside turns into a, z with b, y. Enum texts needn't
  // follow one pattern: DeviceLimit gives device_limit, but CloudOnly gives cloudonly.
  const Case cases[] = {
      {api::kApiError.text({"server", "GET", "/games/a", 502, "DB", "t-1"}), "api-error",
       R"({"kind":"server","method":"GET","path":"/games/a","status":502,"code":"DB","trace_id":"t-1"})"},
      {api::kApiError.text({"parse", "POST", "/p", 200, std::nullopt, std::nullopt}), "api-error",
       R"({"kind":"parse","method":"POST","path":"/p","status":200,"code":null,"trace_id":null})"},
      {api::kAuthOfflineChanged.text({true}), "auth-offline-changed", R"({"offline":true})"},
      {realtime::kWsStatus.text({false}), "ws-status", R"({"connected":false})"},
      {realtime::kWsEvent.text({"presence", *json::parse(R"({"z":1,"a":{"y":null,"b":[2.5]}})")}), "ws-event",
       R"({"type":"presence","data":{"a":{"b":[2.5],"y":null},"z":1}})"},
      {realtime::kWsEvent.text({"balance_updated", json::Value()}), "ws-event",
       R"({"type":"balance_updated","data":null})"},
      {api::kAuthOfflineChanged.text({false}), "auth-offline-changed", R"({"offline":false})"},
      {auth::kAuthSessionLost.text({"unauthorized"}), "auth-session-lost", R"({"reason":"unauthorized"})"},
      {auth::kAuthStorageError.text({"Your \"store\"\n"}), "auth-storage-error", R"({"message":"Your \"store\"\n"})"},
      {shell::kAuthVerified.text({"a@b.c"}), "auth-verified", R"({"email":"a@b.c"})"},
      {shell::kAuthVerified.text({std::nullopt}), "auth-verified", R"({"email":null})"},
      {shell::kSaveShareClaim.text({"tok"}), "save-share-claim", R"({"token":"tok"})"},
      {shell::kGameLaunchRequest.text({"g-1", "J1"}), "game-launch-request", R"({"game_id":"g-1","join_code":"J1"})"},
      {shell::kGameLaunchRequest.text({"g-1", std::nullopt}), "game-launch-request",
       R"({"game_id":"g-1","join_code":null})"},
      {auth::kOAuthCallbackEvent.text({"c", "s"}), "oauth-callback", R"({"code":"c","state":"s"})"},
      {downloads::kDownloadProgress.text(
           {"g:b", "g", "o", "T", "c", downloads::DownloadJobStatus::Paused, 37.5, 3, 8, 0, 100, std::nullopt, true}),
       "download-progress",
       R"({"id":"g:b","game_id":"g","owned_game_id":"o","title":"T","cover":"c","status":"paused","progress":37.5,)"
       R"("downloaded_bytes":3,"total_bytes":8,"current_speed_bps":0.0,"peak_speed_bps":100.0,"error":null,)"
       R"("is_update":true})"},
      {auth::kOAuthCallbackErrorEvent.text({"access_denied", "no"}), "oauth-callback-error",
       R"({"error":"access_denied","error_description":"no"})"},
      {auth::kOAuthCallbackErrorEvent.text({"e", std::nullopt}), "oauth-callback-error",
       R"({"error":"e","error_description":null})"},
      {downloads::kVerifyProgress.text({"g-1", 3, 40, "bin/game.exe"}), "verify-progress",
       R"({"game_id":"g-1","checked":3,"total":40,"current_path":"bin/game.exe"})"},
      {downloads::kVerifyProgress.text({"g-1", 40, 40, ""}), "verify-progress",
       R"({"game_id":"g-1","checked":40,"total":40,"current_path":""})"},
      {game_launch::kLibraryPlaytimeUpdated.text({"g-1", 12}), "library-playtime-updated",
       R"({"game_id":"g-1","hours":12})"},
      {local_storage::kLocalStorageChanged.text({}), "local-storage-changed", "null"},
      {local_storage::kLocalStorageRemoved.text({"external:gog:1", records::LibrarySource::Gog}),
       "local-storage-removed", R"({"key":"external:gog:1","source":"gog"})"},
      {local_storage::kLocalStorageRemoved.text({"pylora:g-1", records::LibrarySource::Pylora}),
       "local-storage-removed", R"({"key":"pylora:g-1","source":"pylora"})"},
      {save_sync::kSaveSyncChanged.text(
           {"s-1", save_sync::SyncState::Syncing, 42, "uploading", "observing", std::nullopt}),
       "save-sync-changed",
       R"({"subject":"s-1","state":"syncing","progress":42,"message":"uploading","detection":"observing",)"
       R"("candidate_path":null})"},
      {save_sync::kSaveSyncChanged.text(
           {"s-2", save_sync::SyncState::DeviceLimit, 0, std::nullopt, std::nullopt, std::nullopt}),
       "save-sync-changed",
       R"({"subject":"s-2","state":"device_limit","progress":0,"message":null,"detection":null,"candidate_path":null})"},
      {save_sync::kSaveSyncChanged.text(
           {"s-3", save_sync::SyncState::CloudOnly, 100, std::nullopt, "candidate", "/home/u/saves"}),
       "save-sync-changed",
       R"({"subject":"s-3","state":"cloudonly","progress":100,"message":null,"detection":"candidate",)"
       R"("candidate_path":"/home/u/saves"})"},
      {save_sync::kLibraryScanProgress.text({"steam", 7, {{records::LibrarySource::Steam, 7}}, false}),
       "library-scan-progress", R"({"step":"steam","found":7,"sources":[{"source":"steam","count":7}],"done":false})"},
      {save_sync::kLibraryScanProgress.text({"done", 0, {}, true}), "library-scan-progress",
       R"({"step":"done","found":0,"sources":[],"done":true})"},
      {save_sync::kExternalGameRunning.text({"external:g-1", true}), "external-game-running",
       R"({"key":"external:g-1","running":true})"},
      {data_export::kDataExportProgress.text({"Downloading your archive", 0, 1}), "data-export-progress",
       R"({"step":"Downloading your archive","done":0,"total":1})"},
      {sdk_server::kSdkLobbyChanged.text({}), "sdk-lobby-changed", "null"},
  };
  // EXPECT is used throughout, so one wrong row doesn't hide the rows after it.
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.name, c.name);
    // The event name is added to the message because several rows share one event and the loop
    // sets no trace; the printed payloads then tell such rows apart.
    EXPECT_EQ(c.text.payload, c.payload) << c.name;
  }
}

// The page reads the payload as script source: text that is not UTF-8 is
// mended, valid text is left alone.
TEST(EventPayloads, TextThatIsNotUtf8IsMended) {
  // The byte 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD,
  // and the letters on both sides survive. The literals are split before the b because a hex
  // escape takes every hex digit that follows, and b is one: unsplit, it would read as a single
  // escape too large for a char.
  EXPECT_EQ(shell::kSaveShareClaim
                .text({"a\xff"
                       "b"})
                .payload,
            "{\"token\":\"a\xEF\xBF\xBD"
            "b\"}");
  // 0xC3 opens a two-byte sequence, but the string ends there. The cut-off lead byte becomes one
  // replacement character, and the closing quote and brace still follow it.
  EXPECT_EQ(shell::kSaveShareClaim.text({"\xc3"}).payload, "{\"token\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(shell::kSaveShareClaim.text({"\xc3\xa9"}).payload, "{\"token\":\"\xc3\xa9\"}");
}

// The table above checks only the text an event builds. Here the event goes through events::emit,
// which takes the sink, the declared event and the record to write as its payload.
TEST(EventPayloads, EmitSendsNameAndPayloadToTheSink) {
  // A sink of its own keeps events from other tests out of the list compared below.
  testing::RecordingEvents sink;
  // ASSERT stops the test when emit reports failure, since comparing the recorded list would then
  // say nothing useful.
  ASSERT_TRUE(events::emit(sink, auth::kAuthSessionLost, auth::SessionLost{"x"}));
  // The sink records each event as its name, a space and the payload. Comparing the whole vector
  // also proves that exactly one event was sent.
  EXPECT_EQ(sink.take(), std::vector<std::string>{R"(auth-session-lost {"reason":"x"})"});
}

}  // namespace
}  // namespace pq::ipc
