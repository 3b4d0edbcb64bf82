// The install-size walk (without its deliberate sleeps) over a tree of
// 200,000 entries beside `du -sb --apparent-size` over the same tree, and the
// storage view built for 1,000 installs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../side_by_side.hpp"
#include "local_storage/view.hpp"
#include "local_storage/walk.hpp"

namespace {

namespace fs = std::filesystem;
namespace ls = pq::local_storage;

// 400 folders of 499 files each, plus the folders: 200,000 entries; removed
// when the program ends.
struct Tree {
  fs::path root;
  Tree() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "pq-bench-walk-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (int d = 0; d < 400; ++d) {
      // Twenty leaf folders share each parent: d = 39 gives d1/s39.
      const fs::path folder = root / ("d" + std::to_string(d / 20)) / ("s" + std::to_string(d));
      fs::create_directories(folder);
      // Sizes cycle through 0 to 6 bytes, so empty files are part of the tree too.
      for (int f = 0; f < 499; ++f)
        std::ofstream(folder / ("f" + std::to_string(f)), std::ios::binary)
            << std::string(static_cast<std::size_t>(f % 7), 'x');
    }
  }
  ~Tree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& tree() {
  static const Tree tree;
  return tree.root;
}

void BM_SizeWalkBesideDu(benchmark::State& state) {
  // The first call builds the whole tree, so it has to come before the measured calls.
  const fs::path& root = tree();
  // std::system runs this through a shell, so the reference's time includes starting the shell and
  // du.
  const std::string du = "du -sb --apparent-size '" + root.string() + "' > /dev/null";
  const ls::WalkPacing no_sleep{std::chrono::milliseconds(0)};
  bench::side_by_side(
      state, 1, [&] { benchmark::DoNotOptimize(ls::measure_folder_bytes(root, no_sleep)); },
      [&] { benchmark::DoNotOptimize(std::system(du.c_str())); });
}

void BM_StorageViewFor1000Installs(benchmark::State& state) {
  std::vector<ls::GameFolder> folders;
  std::vector<pq::cache_db::InstallSizeRow> rows;
  for (int i = 0; i < 1000; ++i) {
    ls::GameFolder f;
    f.size_key = "steam:" + std::to_string(i);
    // i = 5 gives "external:steam:5", the key passed in the inputs below.
    f.key = "external:" + f.size_key;
    // Titles repeat (0 and 97 are both "Game 0"), while keys and install paths stay unique.
    f.title = "Game " + std::to_string(i % 97);
    f.install_path = "/mnt/disk" + std::to_string(i % 4) + "/games/Game " + std::to_string(i);
    // One folder lies inside the install path, the other outside it and under none of the
    // /mnt/disk mounts.
    f.folders = {f.install_path / "saves", "/home/u/.local/share/g" + std::to_string(i)};
    f.source = pq::records::LibrarySource::Steam;
    folders.push_back(f);
    // The size row shares the folder's size_key; sizes run from 0 to 49,000,000 bytes.
    rows.push_back({f.size_key, f.install_path.string(), static_cast<std::uint64_t>(i % 50) * 1'000'000, "walk",
                    pq::UtcTime{1'767'323'045, 0}});
  }
  std::vector<ls::DiskInfo> disks = {{"/", "", 1'000'000'000'000, 1'000'000}};
  // These mount points match the i % 4 in the install paths.
  for (int d = 0; d < 4; ++d) disks.push_back({"/mnt/disk" + std::to_string(d), "d", 1'000'000'000'000, 5});
  for (auto _ : state) {
    // Made inside the loop, so building the inputs counts in the measured time.
    ls::ViewInputs inputs{folders, rows, std::string("external:steam:5"), fs::path("/mnt/disk0/library"), disks,
                          "/",     {}};
    benchmark::DoNotOptimize(ls::build_local_storage_view(inputs, &ls::own_install_plan));
  }
}

}  // namespace

BENCHMARK(BM_SizeWalkBesideDu)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(BM_StorageViewFor1000Installs)->Unit(benchmark::kMillisecond)->MinTime(1);
