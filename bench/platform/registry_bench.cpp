// Loading a Wine prefix's "system.reg" of about 20 MB into the registry view,
// beside its references in the same run: `grep -c '^\['` counting the key
// lines of the same file (goal: 3 or less in every pair), the same file read
// in process and its key lines counted, and the least one-thread program that
// makes the same key tree (TreeFloor). ours_over_reference is our time over
// the reference's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../side_by_side.hpp"
#include "platform/registry.hpp"

namespace bench {

using namespace pq::platform;
namespace fs = std::filesystem;

constexpr std::size_t kTarget = 20u << 20;

// Text shaped like Wine's own: keys with timestamps and "#time" lines, text,
// expandable text, numbers and byte lists broken over lines.
std::string make_system_reg() {
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
  out.reserve(kTarget + 4096);
  char line[512];
  for (int i = 0; out.size() < kTarget; ++i) {
    const int vendor = i % 97;
    std::snprintf(line, sizeof line,
                  "\n[Software\\\\Wow6432Node\\\\Vendor%d\\\\Product %d\\\\Settings] 1700000%03d\n#time=1d9a%010x\n",
                  vendor, i, i % 1000, i);
    out += line;
    std::snprintf(line, sizeof line,
                  "\"DisplayName\"=\"Product %d \\x00e9dition\"\n\"InstallDir\"=\"C:\\\\Program Files "
                  "(x86)\\\\Vendor%d\\\\Product %d\\\\\"\n\"Path\"=str(2):\"%%ProgramFiles%%\\\\Vendor%d\"\n"
                  "\"Version\"=dword:%08x\n",
                  i, vendor, i, vendor, i);
    out += line;
    out += "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n";
    out += "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n";
    out += "\"Languages\"=str(7):\"en-US\\0de-DE\\0fr-FR\\0\"\n";
  }
  return out;
}

class RegFile {
 public:
  RegFile() {
    path_ = fs::temp_directory_path() / ("pq-bench-system-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(path_, std::ios::binary) << make_system_reg();
  }
  ~RegFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const RegFile& reg_file() {
  static RegFile file;
  return file;
}

double load_once() {
  const auto start = std::chrono::steady_clock::now();
  auto reg = MemoryRegistry::empty();
  if (!reg->load_file(reg_file().path(), RegistryRoot::LocalMachine).ok()) std::abort();
  benchmark::DoNotOptimize(reg->open(RegistryRoot::LocalMachine, "Software\\Vendor1", RegistryBitness::View32));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

extern "C" char** environ;

double grep_once() {
  const std::string path = reg_file().path().string();
  const auto start = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-c"), const_cast<char*>("^\\["),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The threads the load reads its ranges on, as the reader takes them: one
// for each 4 MiB of the file, one processor left to the rest, twelve at most
// (on a busy machine it takes no fewer for a file of this size).
int load_threads() {
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int by_size = std::max(2, static_cast<int>(kTarget / (4u << 20)));
  return std::clamp(std::min(processors - 1, by_size), 1, 12);
}

// The key lines ("[" at a line's start) of [from, to) of the file, read in
// reads of 1 MiB (and one byte more, to see what follows a range's last
// line end).
std::size_t count_key_lines(int fd, std::size_t from, std::size_t to, std::vector<char>& buffer) {
  std::size_t keys = 0;
  for (std::size_t at = from; at < to;) {
    const std::size_t want = std::min<std::size_t>(buffer.size() - 1, to - at);
    const ssize_t got = ::pread(fd, buffer.data(), want + 1, static_cast<off_t>(at));
    if (got <= 0) std::abort();
    const char* p = buffer.data();
    const char* end = p + std::min<std::size_t>(want, static_cast<std::size_t>(got));
    const char* limit = buffer.data() + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++p;
      if (p < limit && *p == '[') ++keys;
      if (p >= end) break;
    }
    at += want;
  }
  return keys;
}

// The in-process floor: the file's key lines counted by `threads` threads,
// each reading its share of the file.
double reads_once(int threads, std::vector<std::vector<char>>& buffers) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(reg_file().path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  const std::size_t size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads));
  {
    std::vector<std::jthread> pool;
    auto share = [&](int t) {
      const std::size_t from = size * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
      const std::size_t to = size * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
      counts[static_cast<std::size_t>(t)] = count_key_lines(fd, from, to, buffers[static_cast<std::size_t>(t)]);
    };
    for (int t = 1; t < threads; ++t) pool.emplace_back(share, t);
    share(0);
  }
  ::close(fd);
  std::size_t keys = 0;
  for (std::size_t c : counts) keys += c;
  benchmark::DoNotOptimize(keys);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor under a load's own work on one thread: the least program that
// does what the reader must. The file is read in reads of 1 MiB; every key
// line ("[" at a line's start) is found with memchr; each component of its
// path (parts split at "\\\\", no other escapes: this file has none) is found
// or put in under its parent in one open-addressed table keyed by (parent,
// the name with ASCII letters folded), a key keeping the name first seen (a
// copy: the read buffer is used again) and where its values are in the file
// (offset and size, for a later read). It decodes no value, tells no value
// line from a comment, takes no other format, no escapes, no key line that
// does not fit in 1 MiB, and keeps no list of subkeys: a reader of this tree
// could find a key by its path and nothing else. Its memory (keys, names,
// table) is kept from load to load and cleared, not freed.
class TreeFloor {
 public:
  // The keys made.
  std::size_t load(const char* path) {
    nodes_.clear();
    names_.clear();
    if (slots_.empty()) grow(1u << 16);
    std::fill(slots_.begin(), slots_.end(), Slot{});
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    constexpr std::size_t piece = 1u << 20;
    buffer_.resize(2 * piece);
    std::size_t carry = 0;   // bytes at the buffer's front from the read before
    std::uint64_t base = 0;  // the file offset of buffer_[0]
    bool line_start = true;  // whether buffer_[0] starts a line
    std::uint32_t open = 0;  // the key whose values run on (its index + 1)
    for (;;) {
      const ssize_t got = ::read(fd, buffer_.data() + carry, piece);
      if (got < 0) std::abort();
      const char* const data = buffer_.data();
      const std::size_t size = carry + static_cast<std::size_t>(got);
      const bool last = got == 0;
      std::size_t at = 0, keep = size;  // keep: where the carried bytes start
      while (at < size) {
        const auto* q = static_cast<const char*>(std::memchr(data + at, '[', size - at));
        if (!q) break;
        const auto k = static_cast<std::size_t>(q - data);
        at = k + 1;
        if (k ? data[k - 1] != '\n' : !line_start) continue;
        const auto* lf = static_cast<const char*>(std::memchr(q, '\n', size - k));
        if (!lf && !last) {
          keep = k;  // read whole with the next piece
          break;
        }
        const std::size_t end = lf ? static_cast<std::size_t>(lf - data) : size;
        if (open) nodes_[open - 1].values_size = static_cast<std::uint32_t>(base + k - nodes_[open - 1].values_at);
        open = key_line(std::string_view(q + 1, end - k - 1));
        if (open) nodes_[open - 1].values_at = base + end + 1;
        at = end;
      }
      if (last) {
        if (open) nodes_[open - 1].values_size = static_cast<std::uint32_t>(base + size - nodes_[open - 1].values_at);
        break;
      }
      if (keep < size) {
        if (size - keep >= piece) std::abort();  // a key line of 1 MiB or more
        std::memmove(buffer_.data(), data + keep, size - keep);
        base += keep;
        carry = size - keep;
        line_start = true;
      } else {
        line_start = size && data[size - 1] == '\n';
        base += size;
        carry = 0;
      }
    }
    ::close(fd);
    return nodes_.size();
  }

 private:
  struct Node {
    std::uint32_t parent;  // index + 1; 0 for the root
    std::uint32_t name_at, name_size;
    std::uint32_t values_size;
    std::uint64_t values_at;
  };

  // The key of a key line's text after its "[": the last component's index
  // + 1, 0 for none.
  std::uint32_t key_line(std::string_view line) {
    const auto* close = static_cast<const char*>(::memrchr(line.data(), ']', line.size()));
    if (!close) return 0;
    const std::string_view name(line.data(), static_cast<std::size_t>(close - line.data()));
    std::uint32_t parent = 0;
    for (std::size_t start = 0; start <= name.size();) {
      std::size_t end = name.find("\\\\", start);
      if (end == std::string_view::npos) end = name.size();
      if (end > start) parent = find_or_add(parent, name.substr(start, end - start));
      start = end + 2;
    }
    return parent;
  }

  static std::uint64_t hash_of(std::uint32_t parent, std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull * (parent + 1) ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ (w | 0x2020202020202020ull)) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    }
    if (i < s.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, s.data() + i, s.size() - i);
      h = (h ^ (w | 0x2020202020202020ull)) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    }
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

  static bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x == y) continue;
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return false;
    }
    return true;
  }

  std::string_view name_of(const Node& n) const { return {names_.data() + n.name_at, n.name_size}; }

  std::uint32_t find_or_add(std::uint32_t parent, std::string_view name) {
    const std::uint64_t h = hash_of(parent, name);
    std::size_t i = h & mask_;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (; slots_[i].node; i = (i + 1) & mask_) {
      if (slots_[i].tag != tag) continue;
      const Node& n = nodes_[slots_[i].node - 1];
      if (n.parent == parent && same_folded(name_of(n), name)) return slots_[i].node;
    }
    const auto at = static_cast<std::uint32_t>(names_.size());
    names_.insert(names_.end(), name.begin(), name.end());
    nodes_.push_back({parent, at, static_cast<std::uint32_t>(name.size()), 0, 0});
    const auto made = static_cast<std::uint32_t>(nodes_.size());
    slots_[i] = {made, tag};
    if (2 * nodes_.size() > slots_.size()) grow(2 * slots_.size());
    return made;
  }

  void grow(std::size_t size) {
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::uint32_t k = 0; k < nodes_.size(); ++k) {
      const std::uint64_t h = hash_of(nodes_[k].parent, name_of(nodes_[k]));
      std::size_t i = h & mask_;
      while (slots_[i].node) i = (i + 1) & mask_;
      slots_[i] = {k + 1, static_cast<std::uint32_t>(h >> 32)};
    }
  }

  std::vector<char> buffer_;
  std::vector<Node> nodes_;
  std::vector<char> names_;
  // A key's index + 1 (0 for a free slot) and the top half of its hash,
  // which a probe compares before it reads the key.
  struct Slot {
    std::uint32_t node = 0;
    std::uint32_t tag = 0;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

double tree_floor_once(TreeFloor& floor) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(floor.load(reg_file().path().c_str()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The keys of a loaded tree below `key`.
std::size_t keys_below(const RegistryKey& key) {
  std::size_t n = 0;
  for (const auto& name : key.subkey_names())
    if (auto sub = key.open(name)) n += 1 + keys_below(*sub);
  return n;
}

// The floor makes as many keys as a load does, or it is not a floor.
void check_tree_floor(TreeFloor& floor) {
  auto reg = MemoryRegistry::empty();
  if (!reg->load_file(reg_file().path(), RegistryRoot::LocalMachine).ok()) std::abort();
  const std::size_t ours = keys_below(*reg->open(RegistryRoot::LocalMachine, ""));
  const std::size_t floors = floor.load(reg_file().path().c_str());
  if (ours != floors || ours == 0) {
    std::fprintf(stderr, "the tree floor made %zu keys, the load %zu\n", floors, ours);
    std::abort();
  }
}

void BM_LoadSystemReg(benchmark::State& state) {
  reg_file();  // made before the clock runs
  for (auto _ : state) state.SetIterationTime(load_once());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_LoadSystemReg)->UseManualTime()->Unit(benchmark::kMillisecond);

// The load and then every key's values read (a load reads a key's values
// the first time they are asked for): what a reader of the whole tree pays.
std::size_t values_below(const RegistryKey& key) {
  std::size_t n = key.values().size();
  for (const auto& name : key.subkey_names())
    if (auto sub = key.open(name)) n += values_below(*sub);
  return n;
}

void BM_LoadAndReadEveryValue(benchmark::State& state) {
  reg_file();  // made before the clock runs
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reg = MemoryRegistry::empty();
    if (!reg->load_file(reg_file().path(), RegistryRoot::LocalMachine).ok()) std::abort();
    benchmark::DoNotOptimize(values_below(*reg->open(RegistryRoot::LocalMachine, "")));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_LoadAndReadEveryValue)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GrepCountKeys(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(grep_once());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_GrepCountKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in pairs of eight loads and eight greps, taken call by call, the side
// that goes first alternating, so that both see the same machine load.
void BM_LoadOverGrep(benchmark::State& state) {
  reg_file();  // made before the clock runs
  interleaved(
      state, 8, [] { load_once(); }, [] { grep_once(); });
}
BENCHMARK(BM_LoadOverGrep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadOverReads(benchmark::State& state) {
  reg_file();  // made before the clock runs
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<char>> buffers(static_cast<std::size_t>(threads), std::vector<char>((1u << 20) + 1));
  interleaved(
      state, 8, [] { load_once(); }, [&] { reads_once(threads, buffers); });
  state.counters["reference_threads"] = threads;
}
BENCHMARK(BM_LoadOverReads)
    ->Arg(load_threads())
    ->Arg(1)
    ->ArgName("reference_threads")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The load against the tree floor (above), one call beside the other: ours
// on the threads it takes, the floor on one.
void BM_LoadOverTreeFloor(benchmark::State& state) {
  TreeFloor floor;
  check_tree_floor(floor);
  interleaved(
      state, 8, [] { load_once(); }, [&] { tree_floor_once(floor); });
}
BENCHMARK(BM_LoadOverTreeFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The tree floor against the one-thread read: what the least tree costs
// beyond reading the file and finding its key lines.
void BM_TreeFloorOverReads(benchmark::State& state) {
  TreeFloor floor;
  check_tree_floor(floor);
  std::vector<std::vector<char>> buffers(1, std::vector<char>((1u << 20) + 1));
  interleaved(
      state, 8, [&] { tree_floor_once(floor); }, [&] { reads_once(1, buffers); });
}
BENCHMARK(BM_TreeFloorOverReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace bench
