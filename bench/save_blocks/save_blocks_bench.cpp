// Backing up a save folder: listing, cutting into blocks and hashing a folder
// of mixed files (1 GiB by default), in pairs with one in-process OpenSSL
// SHA-256 pass over the same files (a digest fetched once, each file read in
// reads of 1 MiB), the side that goes first alternating. The reference runs
// on as many threads as the backup cuts files at once (each taking the next
// file, the largest first, as the backup's threads do), and on one (the
// benchmark's argument). The floor is one
// SHA-256 pass per byte; goals: ours_over_reference at most 1.2 at equal
// threads, cpu_over_reference at most 1.3.
//
// BM_BackupPipelineOverTwoDigests: the same backup beside the least plain
// program that makes both of its digests: as many threads, each taking the
// next file, largest first, and reading it in reads of 1 MiB, every byte fed
// to the file's SHA-256 and to its block's, the blocks where the backup cut
// them (taken from one backup before the pairs). It finds no block's end
// itself; that cut is work of ours alone.
//
// PQ_BENCH_DIR picks the folder that holds the generated files (default: the
// system temp folder); PQ_BENCH_MIB sets the folder's size in MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../side_by_side.hpp"
#include "save_blocks/fastcdc.hpp"
#include "save_blocks/file_blocks.hpp"
#include "save_blocks/save_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pq::save_blocks;

void fill_random(std::string& s, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, 8);
  }
  for (; i < s.size(); ++i) s[i] = static_cast<char>(i);
}

// A save folder of mixed files: many small ones, some of a few MiB, and a few
// large ones, in nested folders.
class MixedFolder {
 public:
  MixedFolder() {
    const char* base = std::getenv("PQ_BENCH_DIR");
    std::string pattern = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "pq-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    const char* mib_env = std::getenv("PQ_BENCH_MIB");
    const std::uint64_t target = (mib_env ? std::strtoull(mib_env, nullptr, 10) : 1024) << 20;

    std::uint64_t seed = 1;
    auto add = [&](const fs::path& relative, std::size_t size) {
      std::string data(size, '\0');
      fill_random(data, seed++);
      fs::create_directories((root_ / relative).parent_path());
      std::ofstream(root_ / relative, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
      files_.push_back((root_ / relative).string());
      sizes_.push_back(size);
      bytes_ += size;
    };
    // 12.5 % in 1,500 small files, 37.5 % in files of 0.5 to 6 MiB, the rest in large files.
    for (int i = 0; i < 1500 && bytes_ < target / 8; ++i)
      add(fmt::format("small/{}/s{}.sav", i % 30, i),
          static_cast<std::size_t>(target / 8 / 1500 * (i % 2 ? 1.5 : 0.5)));
    for (int i = 0; bytes_ < target / 2; ++i) add(fmt::format("medium/m{}.dat", i), ((i % 12) + 1) << 19);
    for (int i = 0; bytes_ < target; ++i) add(fmt::format("large/l{}.pak", i), 48u << 20);

    // The order the backup's threads take them in: largest first, equal
    // sizes in path order.
    std::vector<std::size_t> order(files_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return sizes_[a] != sizes_[b] ? sizes_[a] > sizes_[b] : files_[a] < files_[b];
    });
    for (std::size_t i : order) largest_first_.push_back(files_[i]);
  }
  ~MixedFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<std::string>& largest_first() const { return largest_first_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  fs::path root_;
  std::vector<std::string> files_;
  std::vector<std::size_t> sizes_;
  std::vector<std::string> largest_first_;
  std::uint64_t bytes_ = 0;
};

MixedFolder& folder() {
  static MixedFolder made;
  return made;
}

// One read of a file, in reads of `buffer`'s size: its SHA-256 into `ctx`
// and, given its blocks' sizes in file order, each block's SHA-256 into
// `block` as well (the digest fetched once). False when the file cannot be
// read or its bytes do not fill the blocks given exactly.
bool hash_file(const std::string& name, const std::vector<std::uint64_t>* blocks, EVP_MD_CTX* ctx, EVP_MD_CTX* block,
               const EVP_MD* md, std::vector<char>& buffer) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || EVP_DigestInit_ex2(ctx, md, nullptr) != 1) return false;
  std::size_t at = 0;  // the block under way
  std::uint64_t left = blocks && !blocks->empty() ? (*blocks)[0] : 0;
  if (left > 0) EVP_DigestInit_ex2(block, md, nullptr);
  bool fits = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
    for (std::size_t off = 0; blocks && off < static_cast<std::size_t>(n);) {
      if (at >= blocks->size()) {
        fits = false;  // more bytes than the blocks hold
        break;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t(n) - off));
      EVP_DigestUpdate(block, buffer.data() + off, take);
      off += take;
      left -= take;
      if (left == 0) {
        EVP_DigestFinal_ex(block, out, &len);
        benchmark::DoNotOptimize(out);
        if (++at < blocks->size()) {
          left = (*blocks)[at];
          EVP_DigestInit_ex2(block, md, nullptr);
        }
      }
    }
  }
  ::close(fd);
  if (EVP_DigestFinal_ex(ctx, out, &len) != 1) return false;
  benchmark::DoNotOptimize(out);
  return !blocks || (fits && at == blocks->size());
}

// The files hashed by `threads` threads, each taking the next file in the
// order given: one digest a file, or (given each file's blocks' sizes) the
// file's and its blocks'.
class ParallelHash {
 public:
  explicit ParallelHash(int threads) : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
    for (int t = 0; t < threads; ++t)
      lanes_.push_back({EVP_MD_CTX_new(), EVP_MD_CTX_new(), std::vector<char>(1 << 20)});
  }
  ~ParallelHash() {
    for (Lane& lane : lanes_) {
      EVP_MD_CTX_free(lane.ctx);
      EVP_MD_CTX_free(lane.block);
    }
    EVP_MD_free(md_);
  }
  bool run(const std::vector<std::string>& files, const std::vector<std::vector<std::uint64_t>>* blocks = nullptr) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&](Lane& lane) {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        if (!hash_file(files[i], blocks ? &(*blocks)[i] : nullptr, lane.ctx, lane.block, md_, lane.buffer)) ok = false;
    };
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < lanes_.size(); ++t) pool.emplace_back(work, std::ref(lanes_[t]));
    work(lanes_[0]);
    pool.clear();
    return ok;
  }

 private:
  struct Lane {
    EVP_MD_CTX* ctx;
    EVP_MD_CTX* block;
    std::vector<char> buffer;
  };
  EVP_MD* md_;
  std::vector<Lane> lanes_;
};

// Where the backup cuts each file of the folder, in the order the
// reference's threads take them.
std::vector<std::vector<std::uint64_t>> backup_cuts(MixedFolder& f) {
  auto version = build_version_files(SaveLocation{f.root(), std::nullopt}, {});
  if (!version.ok()) std::abort();
  std::map<std::string, const FileEntry*> by_path;
  for (const auto& file : version->files) by_path[(f.root() / file.path).string()] = &file;
  std::vector<std::vector<std::uint64_t>> blocks(f.largest_first().size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto it = by_path.find(f.largest_first()[i]);
    if (it == by_path.end()) std::abort();
    for (const auto& chunk : it->second->chunks) blocks[i].push_back(chunk.size_bytes);
  }
  return blocks;
}

// The backup against the reference's threads: one digest a file, or (with
// `both_digests`) the file's and its blocks'.
void backup_rows(benchmark::State& state, bool both_digests) {
  MixedFolder& f = folder();
  const SaveLocation location{f.root(), std::nullopt};
  const auto blocks = both_digests ? backup_cuts(f) : std::vector<std::vector<std::uint64_t>>();
  ParallelHash reference(static_cast<int>(state.range(0)));
  bool ok = true;
  bench::side_by_side(
      state, 1,
      [&] {
        auto version = build_version_files(location, {});
        ok &= version.ok();
        if (version.ok()) benchmark::DoNotOptimize(version->files.data());
      },
      [&] { ok &= reference.run(f.largest_first(), both_digests ? &blocks : nullptr); });
  if (!ok) state.SkipWithError("the backup or the reference failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
  state.counters["files"] = static_cast<double>(f.files().size());
  state.counters["reference_threads"] = static_cast<double>(state.range(0));
}

void BM_BackupPipeline(benchmark::State& state) { backup_rows(state, false); }
void BM_BackupPipelineOverTwoDigests(benchmark::State& state) { backup_rows(state, true); }

// The chunker's own throughput over memory, without hashing.
void BM_GearScan(benchmark::State& state) {
  std::string data(64u << 20, '\0');
  fill_random(data, 99);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (auto _ : state) {
    GearChunker chunker(kSaveBlockParams);
    std::size_t at = 0, blocks = 0;
    while (at < data.size()) {
      auto step = chunker.feed({bytes + at, data.size() - at});
      at += step.consumed;
      if (step.block_ends) ++blocks;
      if (!step.block_ends && step.consumed == 0) break;
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// One stream cut and hashed (each block's digest and the whole stream's)
// from memory, without reading files.
void BM_CutStream(benchmark::State& state) {
  std::string data(64u << 20, '\0');
  fill_random(data, 98);
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  for (auto _ : state) {
    std::size_t at = 0;
    auto cut = cut_stream(
        kSaveBlockParams,
        [&](std::span<std::uint8_t> into) -> pq::Result<std::size_t> {
          const std::size_t n = std::min(into.size(), data.size() - at);
          std::memcpy(into.data(), data.data() + at, n);
          at += n;
          return n;
        },
        std::span<std::uint8_t>(buffer));
    if (!cut.ok()) state.SkipWithError("the cut failed");
    benchmark::DoNotOptimize(cut);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_CutStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupPipeline)
    ->Arg(static_cast<int>(pq::save_blocks::kCutThreads))
    ->Arg(1)
    ->ArgName("reference_threads")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::kMinPairs);
BENCHMARK(BM_BackupPipelineOverTwoDigests)
    ->Arg(static_cast<int>(pq::save_blocks::kCutThreads))
    ->ArgName("reference_threads")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::kMinPairs);
BENCHMARK(BM_GearScan)->Unit(benchmark::kMillisecond);
