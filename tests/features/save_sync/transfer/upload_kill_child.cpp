// The child of the upload kill test: backs up one subject and kills itself
// without warning at the N-th event whose text holds a given part, so the
// kill falls at the same step of the upload on any machine.
//
//   upload_kill_child <api base> <token> <account folder> <subject> <part> <n>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache_db/db.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/backup/backup.hpp"

namespace {

class KillingEvents final : public pq::EventSink {
 public:
  KillingEvents(std::string part, int n) : part_(std::move(part)), left_(n) {}
  pq::Status emit(std::string_view event, std::string_view payload) override {
    const std::string text = std::string(event) + " " + std::string(payload);
    if (text.find(part_) != std::string::npos && --left_ == 0) std::raise(SIGKILL);
    return {};
  }

 private:
  std::string part_;
  int left_;
};

pq::rt::Task<int> back_up(std::shared_ptr<const pq::save_sync::SaveEngine> engine, std::string subject) {
  auto done = co_await pq::save_sync::backup_subject(std::move(engine), std::move(subject), false);
  if (!done.ok()) std::fprintf(stderr, "backup failed: %s\n", done.error().text().c_str());
  co_return done.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <api base> <token> <account folder> <subject> <part> <n>\n", argv[0]);
    return 2;
  }
  using namespace pq;
  auto cache = cache_db::prepare_local_cache(argv[3], "acc");
  if (!cache.ok()) return 3;
  testing::ScriptedSession session(argv[2], "account-child", argv[1]);
  save_sync::SaveSyncState state;
  KillingEvents events(argv[5], std::atoi(argv[6]));
  auto engine = std::make_shared<save_sync::SaveEngine>();
  engine->session = &session;
  engine->state = &state;
  engine->events = &events;
  engine->open_cache = [c = *cache]() -> Result<cache_db::LocalCache> { return c; };
  engine->device_address = []() -> Result<std::string> { return std::string("device-child"); };
  engine->journal_folder = std::string(argv[3]) + "/journals";
  rt::Runtime runtime;
  return runtime.block_on(back_up(engine, argv[4]));
}
