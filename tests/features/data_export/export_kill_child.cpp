// The child of the export kill test: downloads the data export into a folder
// and kills itself without warning once a part file there holds a given
// number of bytes, so the kill falls while the archive is being written.
//
//   export_kill_child <api base> <token> <folder> <kill at bytes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "data_export/download.hpp"
#include "fakes/scripted_session.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"

namespace {

namespace fs = std::filesystem;

std::uintmax_t part_bytes(const fs::path& folder) {
  std::uintmax_t most = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".part") continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (!size_ec && size > most) most = size;
  }
  return most;
}

pq::rt::Task<int> download(const pq::save_sync::SaveEngine* engine, std::string folder) {
  pq::data_export::ExportDownload d;
  d.engine = engine;
  auto done = co_await pq::data_export::download_export(d, std::move(folder), false);
  if (!done.ok()) std::fprintf(stderr, "download failed: %s\n", done.error().text().c_str());
  co_return done.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <api base> <token> <folder> <kill at bytes>\n", argv[0]);
    return 2;
  }
  using namespace pq;
  const fs::path folder = argv[3];
  const auto kill_at = static_cast<std::uintmax_t>(std::atoll(argv[4]));
  std::thread([folder, kill_at] {
    for (;;) {
      if (part_bytes(folder) >= kill_at) std::raise(SIGKILL);
      std::this_thread::yield();
    }
  }).detach();
  testing::ScriptedSession session(argv[2], "account-child", argv[1]);
  save_sync::SaveEngine engine;
  engine.session = &session;
  rt::Runtime runtime;
  return runtime.block_on(download(&engine, folder.string()));
}
