// Steam's app information pass: the cloud rules of 100 apps out of a
// generated 100 MB "appinfo.vdf" (newest form, with its key table), without
// a cache file so every round reads and walks the whole file, beside
// `openssl dgst -sha256` of the same file in the same run, in pairs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../side_by_side.hpp"
#include "launchers/steam_appinfo.hpp"

// POSIX leaves this declaration to the program; the spawned openssl inherits the environment
// through it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTargetBytes = 100u << 20;
constexpr std::uint32_t kApps = 10'000;
constexpr std::uint32_t kAsked = 100;

// Writes the value's bytes in the machine's own order. The width follows T, so callers cast to the
// exact field size.
template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

struct Names {
  std::vector<std::string> table;
  // Returns the existing index or appends the name. Entries never move, so indexes already written
  // stay valid. The search is linear, over just 73 names: 64 filler keys and 9 fixed ones.
  std::uint32_t index(const std::string& name) {
    for (std::uint32_t i = 0; i < table.size(); ++i)
      if (table[i] == name) return i;
    table.push_back(name);
    return static_cast<std::uint32_t>(table.size() - 1);
  }
};

// Writes a node's type and key index; the caller appends the value. As used below, 0 opens a
// section, 1 precedes a zero-terminated string and 2 a 32-bit integer.
void child(std::string& out, Names& names, std::uint8_t type, const std::string& name) {
  out += static_cast<char>(type);
  put(out, names.index(name));
}

// One app's body: common keys padded to the size every entry gets, and a
// cloud rule for every app.
std::string body(Names& names, std::uint32_t app, std::size_t size) {
  std::string out;
  child(out, names, 0, "appinfo");
  child(out, names, 2, "appid");
  put(out, static_cast<std::int32_t>(app));
  child(out, names, 0, "common");
  child(out, names, 1, "name");
  out += "Generated App " + std::to_string(app) + '\0';
  std::uint32_t n = 0;
  // A filler key takes 102 bytes, so the 200 held back cover the last one and the cloud rule after
  // it.
  while (out.size() + 200 < size) {
    child(out, names, 1, "key" + std::to_string(n++ % 64));
    out += std::string(96, 'x') + '\0';
  }
  out += '\x08';
  child(out, names, 0, "ufs");
  child(out, names, 0, "savefiles");
  child(out, names, 0, "0");
  child(out, names, 1, "root");
  out += "WinMyDocuments";
  // Added separately, because appending a literal stops before its terminator.
  out += '\0';
  child(out, names, 1, "path");
  out += "Generated/" + std::to_string(app) + '\0';
  // Closes "0", savefiles, ufs and appinfo, then the body itself; common was closed above.
  out += "\x08\x08\x08\x08\x08";
  return out;
}

struct Fixture {
  fs::path root;
  fs::path file;
  std::vector<std::string> asked;
  Fixture() {
    root = fs::temp_directory_path() / ("pq-bench-appinfo-" + std::to_string(::getpid()));
    file = root / "appcache" / "appinfo.vdf";
    fs::create_directories(file.parent_path());
    Names names;
    std::string entries;
    // The 68 bytes are the id, the size field and the 60 zero bytes written per entry: 10485 - 68
    // leaves 10417 for the body.
    const std::size_t per_entry = kTargetBytes / kApps - 68;
    for (std::uint32_t app = 1; app <= kApps; ++app) {
      const std::string b = body(names, app, per_entry);
      put(entries, app);
      // Counts what follows this field, so the id and the field itself are left out.
      put(entries, static_cast<std::uint32_t>(60 + b.size()));
      entries.append(60, '\0');
      entries += b;
    }
    put(entries, std::uint32_t{0});
    std::string out;
    put(out, std::uint32_t{0x07564429});
    put(out, std::uint32_t{1});
    // Offset of the key table: 16 bytes of header (4 + 4 + 8), then the entries.
    put(out, static_cast<std::int64_t>(16 + entries.size()));
    out += entries;
    put(out, static_cast<std::uint32_t>(names.table.size()));
    // Follows index order, and can be written only after the bodies have filled the table.
    for (const auto& s : names.table) out += s + '\0';
    std::ofstream(file, std::ios::binary) << out;
    // Spreads the requests over the file: 1, 101, up to 9901.
    for (std::uint32_t i = 0; i < kAsked; ++i) asked.push_back(std::to_string(1 + i * (kApps / kAsked)));
  }
  ~Fixture() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

bool run_openssl_sha256(const fs::path& file) {
  std::string program = "openssl", dgst = "dgst", sha = "-sha256", path = file.string();
  std::vector<char*> argv{program.data(), dgst.data(), sha.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waits only if the spawn succeeded; true needs a normal exit with status 0.
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_AppinfoPass(benchmark::State& state) {
  // Generates the file on first use, before any timing.
  Fixture& f = fixture();
  std::size_t found = 0;
  bench::side_by_side(
      state, 1,
      [&] {
        auto infos = pq::launchers::read_steam_cloud_info(f.root, f.asked, std::nullopt);
        found = infos.size();
      },
      [&] {
        if (!run_openssl_sha256(f.file)) state.SkipWithError("openssl did not run");
      });
  state.counters["file_mb"] = static_cast<double>(fs::file_size(f.file)) / (1 << 20);
  state.counters["apps_found"] = static_cast<double>(found);
}
BENCHMARK(BM_AppinfoPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::kMinPairs);

}  // namespace

BENCHMARK_MAIN();
