// The exact JSON the local-storage records are sent as.
#include <gtest/gtest.h>

#include <limits>

#include "local_storage/mod.hpp"
#include "local_storage/state.hpp"

namespace pq::local_storage {
namespace {

// Compares the JSON text of the worker status, snapshot, game, disk and uninstall records with
// literals character by character, so a renamed field, a changed order or an omitted null makes it
// fail.
TEST(LocalStorageRecords, EncodeAsTheWebInterfaceReadsThem) {
  LocalGame unmeasured;
  unmeasured.key = "pylora:1";
  unmeasured.title = "One";
  unmeasured.install_path = "/lib/1";
  unmeasured.uninstall = UninstallKind::Pylora;
  // The total is the largest 64-bit number. It has to come out as 18446744073709551615; a detour
  // through a double would round it up to a number ending in 616.
  DiskUsage disk{"/", "", true, std::numeric_limits<std::uint64_t>::max(), 5, 0, false};
  // A row is either a whole record as JSON or a bare time. A whole second is written without a
  // fraction, while 500'000'000 nanoseconds give ".500".
  struct Case {
    // Holds the text itself, because to_text is called while the table is built and its result
    // would otherwise be gone by the loop.
    std::string text;
    const char* expected;
  } cases[] = {
      {json::to_text(WorkerStatus{}),
       R"({"phase":"idle","reason":null,"running_title":null,"remaining":0,"current_key":null,"checked_at":null})"},
      {json::to_text(paused_status(PauseReason::GameRunning, std::nullopt, 3)),
       R"({"phase":"paused","reason":"game_running","running_title":null,"remaining":3,"current_key":null,"checked_at":null})"},
      {json::to_text(measuring_status("external:x", 2)),
       R"({"phase":"measuring","reason":null,"running_title":null,"remaining":2,"current_key":"external:x","checked_at":null})"},
      {*idle_status({1767323045, 0}).checked_at, "2026-01-02T03:04:05+00:00"},
      {*idle_status({1767323045, 500'000'000}).checked_at, "2026-01-02T03:04:05.500+00:00"},
      {json::to_text(LocalStorageSnapshot{}),
       R"({"disks":[],"games":[],"worker":{"phase":"idle","reason":null,"running_title":null,"remaining":0,"current_key":null,"checked_at":null},"os":"windows"})"},
      {json::to_text(unmeasured),
       R"({"key":"pylora:1","source":"pylora","title":"One","cover_url":null,"install_path":"/lib/1","size_bytes":null,"size_source":null,"measured_at":null,"measuring":false,"uninstall":"pylora","uninstall_target":null,"saves_inside":false,"game_id":null,"owned_game_id":null,"disk_mount":null,"last_played":null})"},
      {json::to_text(disk),
       R"({"mount":"/","name":"","is_system":true,"total_bytes":18446744073709551615,"free_bytes":5,"games_bytes":0,"almost_full":false})"},
      {json::to_text(UninstallOutcome{UninstallKind::Registry, false}), R"({"kind":"registry","removed":false})"},
      {json::to_text(LocalStorageRemoved{"external:7", records::LibrarySource::Steam}),
       R"({"key":"external:7","source":"steam"})"},
  };
  // EXPECT and not ASSERT, so one wrong record does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace pq::local_storage
