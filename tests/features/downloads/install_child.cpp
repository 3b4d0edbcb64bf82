// A program that runs one game's install the way the launcher does, for the
// tests that kill it midway: it starts (or resumes) the install of the
// game's target build against the backend at the given origin, and exits 0
// once the job has completed.
//
//   downloads_install_child <backend origin> <app data folder> <game id>
//                           [--die-when-installed | --flush-file-systems]
//
// With --die-when-installed the process dies (exit 9, nothing flushed or
// unwound) at the moment it is told the build is installed, the way a crash
// right after that step would leave it. With --flush-file-systems the files
// are flushed as an install of many files flushes them, whatever their
// number.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/backend.hpp"
#include "api/session_access.hpp"
#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "downloads/manager.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace pq;

rt::Task<int> install(std::shared_ptr<downloads::DownloadManager> m, downloads::Features f, std::string game) {
  // A start answers with the job it finds running in "downloads.json" without
  // running it: after a restart that job is resumed.
  auto started = co_await m->start_game_download(f, game, "Game", "cover.png");
  if (!started.ok()) co_return 3;
  const std::string id = started->id;
  if (!(co_await m->has_running_jobs()) && !(co_await m->resume_download(f, id)).ok()) co_return 4;
  for (;;) {
    co_await rt::sleep_for(std::chrono::milliseconds(10));
    if (co_await m->has_running_jobs()) continue;
    auto job = co_await m->get_download_progress(f, id);
    if (!job.ok()) co_return 5;
    if (job->status == downloads::DownloadJobStatus::Completed) co_return 0;
    std::fprintf(stderr, "install ended as %d: %s\n", static_cast<int>(job->status), job->error.value_or("").c_str());
    co_return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool die_when_installed = argc == 5 && std::strcmp(argv[4], "--die-when-installed") == 0;
  const bool flush_file_systems = argc == 5 && std::strcmp(argv[4], "--flush-file-systems") == 0;
  if (argc != 4 && !die_when_installed && !flush_file_systems) {
    std::fprintf(stderr,
                 "usage: %s <backend origin> <app data folder> <game id> [--die-when-installed | "
                 "--flush-file-systems]\n",
                 argv[0]);
    return 64;
  }
  pq::rt::Runtime runtime;
  testing::ScriptedSession session("token-1", "user-1", std::string(argv[1]) + "/api");
  testing::NoEvents events;
  pq::SystemClock clock;
  auto features = std::make_shared<pq::api::FeatureContext>(pq::api::FeatureContext{session, events, clock, argv[2]});
  pq::downloads::ChunkFetchLimits limits;
  if (flush_file_systems) limits.flush.whole_file_system_from = 1;
  auto manager = std::make_shared<pq::downloads::DownloadManager>(limits);
  if (die_when_installed)
    manager->set_installed_hook(
        [](const pq::api::FeatureContext&, const std::string&, const std::filesystem::path&) { std::_Exit(9); });
  return runtime.block_on(install(manager, features, argv[3]));
}
