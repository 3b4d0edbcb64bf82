#pragma once
// Devices signed in to one development service, each with its cache, its
// save folder and its engine, for the tests that drive the engine end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/scripted_session.hpp"
#include "json/value.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/transfer/versions.hpp"
#include "support/file_tree.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync::testing_engine {

namespace fs = std::filesystem;

// Runs a task whose result has no empty value.
template <class T>
T run(rt::Runtime& runtime, rt::Task<T> task) {
  return pq::testing::run_task(runtime, std::move(task));
}

struct Device {
  Device(const fs::path& root, const std::string& name, const std::string& api_base, const std::string& token)
      : session(token, "account-" + name, api_base), folder(root / name / "save") {
    auto c = cache_db::prepare_local_cache(root / name, "acc");
    if (!c.ok()) throw std::runtime_error(c.error());
    cache = *c;
    fs::create_directories(folder);
    engine = std::make_shared<SaveEngine>();
    engine->session = &session;
    engine->state = &state;
    engine->events = &events;
    engine->open_cache = [this]() -> Result<cache_db::LocalCache> { return cache; };
    engine->device_address = [name]() -> Result<std::string> { return "device-" + name; };
    engine->enqueue = [this](QueuedOp op) { queued.push_back(std::move(op)); };
    // Generous: under a full machine the in-process service can fall silent
    // for seconds, and a stall here would be the machine's, not the code's.
    engine->transfer.connect_timeout = std::chrono::seconds(10);
    engine->transfer.stall_time = std::chrono::seconds(30);
    engine->journal_folder = root / name / "journals";
  }
  void set_up_row(const std::string& subject, bool multi_save = false) {
    SaveState row;
    row.subject = subject;
    row.state = "never";
    row.detection = "confirmed";
    row.path_level = 4;
    row.save_path = folder.string();
    row.multi_save_default = multi_save;
    ASSERT_TRUE(cache_db::store_save_state(cache, row).ok());
  }
  SaveState row(const std::string& subject) {
    auto r = cache_db::load_save_state(cache, subject);
    EXPECT_TRUE(r.ok() && *r);
    return r.ok() && *r ? **r : SaveState{};
  }
  void store(const SaveState& row) { ASSERT_TRUE(cache_db::store_save_state(cache, row).ok()); }

  testing::ScriptedSession session;
  fs::path folder;
  cache_db::LocalCache cache;
  SaveSyncState state;
  pq::testing::RecordingEvents events;
  std::vector<QueuedOp> queued;
  std::shared_ptr<SaveEngine> engine;
};

// Two devices of the first seeded user. `seeded_subject` has a whole-folder
// save of two versions, `worlds_subject` a save kept world by world, and
// `subject` no cloud save yet.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir / "logs"});
    const pq::testing::DevUser user = service.users().front();
    json::Value entry(json::Object{});
    entry["sub"] = json::Value(user.sub);
    entry["exp"] = json::Value(static_cast<long long>(4'000'000'000LL));
    service.section("access_tokens")["engine-test-token"] = std::move(entry);
    auto owned = pq::testing::owned_game_numbers(service.seed(), user);
    auto subject_of = [&](int n) {
      return "pylora:" + pq::testing::owned_game_id(service.seed(), user, n).to_string();
    };
    seeded_subject = subject_of(owned.front());
    subject = subject_of(owned.at(1));
    worlds_subject = subject_of(owned.at(2));
    a = std::make_unique<Device>(dir.path(), "a", service.origin() + "/api", "engine-test-token");
    b = std::make_unique<Device>(dir.path(), "b", service.origin() + "/api", "engine-test-token");
  }
  void TearDown() override { log::shutdown(); }

  SaveRunStatus backup(Device& d, const std::string& s, bool force = false) {
    return run(runtime, backup_subject(d.engine, s, force));
  }
  // Two versions of `subject` backed up from device a (its row set up): the
  // older and the newer.
  std::pair<std::string, std::string> two_versions() {
    pq::testing::spit(a->folder / "slot1.sav", "first");
    EXPECT_TRUE(backup(*a, subject).ok());
    const std::string first = *a->row(subject).base_version_id;
    pq::testing::spit(a->folder / "slot1.sav", "second");
    EXPECT_TRUE(backup(*a, subject).ok());
    return {first, *a->row(subject).base_version_id};
  }
  CloudSaveDetail cloud(const std::string& s) {
    auto got = run(runtime, fetch_cloud_save(*a->engine, s));
    EXPECT_TRUE(got.ok()) << (got.ok() ? std::string() : got.error().text());
    return got.ok() ? *got : CloudSaveDetail{};
  }

  pq::testing::TempDir dir;
  pq::testing::DevService service{{.state_dir = dir.path() / "service"}};
  std::string seeded_subject;
  std::string subject;
  std::string worlds_subject;
  std::unique_ptr<Device> a;
  std::unique_ptr<Device> b;
  rt::Runtime runtime;
};

}  // namespace pq::save_sync::testing_engine
