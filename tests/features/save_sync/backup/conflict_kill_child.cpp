// The child of the conflict kill test: settles one subject's conflict and
// kills itself without warning once the count of files below the watched
// folders ("|" between them) has moved by a given number from what it was at
// the start, so the kill falls while files are being written.
//
//   conflict_kill_child <api base> <token> <account folder> <subject> <keep> <watched folders> <moved by>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cache_db/db.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/backup/conflict.hpp"

namespace {

namespace fs = std::filesystem;

long files_below(const std::vector<fs::path>& folders) {
  long n = 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_regular_file(kind)) ++n;
    }
  }
  return n;
}

pq::rt::Task<int> settle(std::shared_ptr<const pq::save_sync::SaveEngine> engine, std::string subject,
                         std::string keep) {
  pq::save_sync::SubjectRestoreHooks hooks;
  pq::save_sync::OutcomeTracker outcomes;
  auto done = co_await pq::save_sync::resolve_subject_conflict(std::move(engine), hooks, outcomes, std::move(subject),
                                                               std::move(keep), true);
  if (!done.ok()) std::fprintf(stderr, "resolution failed: %s\n", done.error().text().c_str());
  co_return done.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s <api base> <token> <account folder> <subject> <keep> <watched> <moved by>\n",
                 argv[0]);
    return 2;
  }
  using namespace pq;
  auto cache = cache_db::prepare_local_cache(argv[3], "acc");
  if (!cache.ok()) return 3;
  std::vector<fs::path> watched;
  for (std::string_view rest = argv[6];;) {
    const auto bar = rest.find('|');
    watched.emplace_back(std::string(rest.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  const long moved_by = std::atol(argv[7]);
  const long at_start = files_below(watched);
  std::thread([watched, moved_by, at_start] {
    for (;;) {
      if (std::labs(files_below(watched) - at_start) >= moved_by) std::raise(SIGKILL);
      std::this_thread::yield();
    }
  }).detach();
  testing::ScriptedSession session(argv[2], "account-child", argv[1]);
  save_sync::SaveSyncState state;
  auto engine = std::make_shared<save_sync::SaveEngine>();
  engine->session = &session;
  engine->state = &state;
  engine->open_cache = [c = *cache]() -> Result<cache_db::LocalCache> { return c; };
  engine->device_address = []() -> Result<std::string> { return std::string("device-child"); };
  engine->journal_folder = std::string(argv[3]) + "/journals";
  rt::Runtime runtime;
  return runtime.block_on(settle(engine, argv[4], argv[5]));
}
