// The owned library's cache with 5,000 owned games: serving the cached list
// as the command does (open the account's cache, query, carry every row's
// stored text over into the answer for the web interface with its images
// pointed at their local copies, hand the answer to the settle step) and
// replacing the list with a fresh one. Each is shown beside its floor: the
// same SQLite work on the same payload texts without any record decoding or
// encoding (and, for the serve, without the image lookups). "per_game" is
// the time per owned game.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../side_by_side.hpp"
#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "ipc/dispatcher.hpp"
#include "json/codec.hpp"
#include "library/library_media.hpp"
#include "library/owned_library.hpp"
#include "media_cache/media_cache.hpp"
#include "records/owned_game.hpp"

namespace bench {

using namespace pq;
using namespace pq::records;
namespace fs = std::filesystem;

constexpr int kGames = 5000;
constexpr std::string_view kAccount = "bench-account";

Uuid uuid_for(int i, int salt) {
  Uuid id;
  id.bytes[0] = static_cast<std::uint8_t>(i);
  id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
  id.bytes[2] = static_cast<std::uint8_t>(salt);
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

// Entries as the backend's library list sends them. LONG: each entry about
// as long as the backend's at a sign-in (about 2.7 kB stored), with a longer
// description, more tags and languages and an older update with its notes;
// else about 1.9 kB.
std::vector<OwnedGameShort> make_list(int n, bool long_records = false) {
  std::vector<OwnedGameShort> list;
  list.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    OwnedGameShort e;
    e.id = uuid_for(i, 1);
    e.installed = i % 4 == 0;
    Game& g = e.game;
    g.id = uuid_for(i, 2);
    g.title = "Game number " + num + " \u00e9dition";
    g.description = "A long description of game " + num + " with \"quotes\" and a line\nbreak.";
    g.main_image = "https://cdn.example.com/games/" + num + "/main.webp";
    g.icon = "https://cdn.example.com/games/" + num + "/icon.png";
    g.us_price = static_cast<float>(i % 100) + 0.99f;
    g.media_path = std::vector<std::string>{"media/" + num + "/1.webp", "media/" + num + "/2.webp"};
    g.publisher = Publisher{uuid_for(i % 50, 3), "Publisher " + std::to_string(i % 50)};
    g.release_date = "2023-05-15";
    g.tags = std::vector<LibraryGameTag>{{uuid_for(1, 5), "action"}, {uuid_for(2, 5), "indie"}};
    g.languages = std::vector<GameLanguage>{{"en", true, true, true}, {"fr", true, true, false}};
    e.game_id = g.id;
    e.hours = i % 300;
    e.last_played = "2024-05-01T12:00:00Z";
    e.created_at = "2023-11-14T22:13:20Z";
    e.purchase_type = "purchase";
    e.tags = g.tags;
    e.publisher = g.publisher;
    GameUpdate u{uuid_for(i, 7),
                 std::nullopt,
                 UtcTime{1700000000 + i * 3600, 0},
                 "1.0." + num,
                 VersionStatus::Stable,
                 "notes/" + num + ".zip",
                 "Fixes.",
                 ""};
    e.installed_version = u;
    e.game_updates = std::vector<GameUpdate>{u};
    if (i % 2 == 0) e.is_favorite = true;
    if (long_records) {
      g.description += " It goes on about the world of game " + num +
                       ", its characters, its story and how it plays, in the words its publisher chose.";
      g.tagline = "The tagline of game " + num;
      g.developer = Publisher{uuid_for(i % 70, 4), "Developer " + std::to_string(i % 70)};
      g.media_path->push_back("media/" + num + "/3.webp");
      g.media_path->push_back("media/" + num + "/4.webp");
      g.tags->push_back({uuid_for(3, 5), "adventure"});
      g.tags->push_back({uuid_for(4, 5), "singleplayer"});
      g.languages->push_back({"de", true, false, false});
      g.languages->push_back({"es", true, true, false});
      e.tags = g.tags;
      e.game = g;
      e.game_updates->push_back(GameUpdate{uuid_for(i, 8), std::nullopt, UtcTime{1700000000 + i * 3600 - 86400, 0},
                                           "0.9." + num, VersionStatus::Stable, "notes/" + num + "-0.9.zip",
                                           "Fixes a crash on start, a few typos and the sound in the second level.",
                                           "https://cdn.example.com/games/" + num + "/changelog/0.9"});
    }
    list.push_back(std::move(e));
  }
  return list;
}

const std::vector<OwnedGameShort>& library() {
  static const std::vector<OwnedGameShort> list = make_list(kGames);
  return list;
}

// The list of N games, LONG as make_list, made once.
const std::vector<OwnedGameShort>& library(int n, bool long_records) {
  static std::map<std::pair<int, bool>, std::vector<OwnedGameShort>> lists;
  auto& list = lists[{n, long_records}];
  if (list.empty()) list = make_list(n, long_records);
  return list;
}

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "pq-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every image of the list has its local copy, as the download that follows
// each sync of the library leaves it.
void download_images(const cache_db::LocalCache& cache, const std::vector<OwnedGameShort>& list) {
  auto held = cache_db::hold_cache_connection(cache).value();
  auto conn = cache_db::open_cache_connection(held).value();
  if (!conn.exec("BEGIN").ok()) std::abort();
  for (const auto& e : list) {
    for (const std::string* url : {&e.game.main_image, e.game.icon ? &*e.game.icon : nullptr}) {
      if (!url) continue;
      const fs::path file = media::media_file_path(cache.media_dir, *url);
      std::ofstream(file) << "image";
      if (!media::register_media(held, *url, file, 5).ok()) std::abort();
    }
  }
  if (!conn.exec("COMMIT").ok()) std::abort();
}

cache_db::LocalCache cached_library(const BenchDir& dir, const std::vector<OwnedGameShort>& list = library()) {
  auto cache = cache_db::prepare_local_cache(dir.path(), kAccount).value();
  if (!cache_db::replace_owned_games(cache, list).ok()) std::abort();
  // A tenth of the games have their details stored, as after browsing.
  for (std::size_t i = 0; i < list.size(); i += 10) {
    OwnedGame d;
    d.id = list[i].id;
    d.game = list[i].game;
    d.hours = 3;
    if (!cache_db::store_owned_game_detail(cache, d).ok()) std::abort();
  }
  download_images(cache, list);
  return cache;
}

// What the launcher does once the list's images are in and their folder has
// settled: the list kept as the next serve from the cache answers it. How
// long the keeping took (in the background, off any command's path), in
// milliseconds.
double keep_answer(const cache_db::LocalCache& cache) {
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  pq::library::CachedLibraryMedia media;
  auto images = media.image_texts(cache);
  const auto t0 = std::chrono::steady_clock::now();
  auto kept = cache_db::keep_owned_games_answer(cache, *images);
  const auto t1 = std::chrono::steady_clock::now();
  if (!kept.ok() || !*kept) std::abort();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void per_game(benchmark::State& state, std::size_t games = kGames) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * games));
  state.counters["per_game"] = benchmark::Counter(static_cast<double>(state.iterations() * games),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Serves the cached list once, as the command that lists the owned games
// from the cache does, up to the answer text its settle step hands on; the
// answer's size.
std::size_t serve_once(const BenchDir& dir, std::size_t games = kGames) {
  pq::library::CachedLibraryMedia media;
  auto list = pq::library::cached_library_answer(media, std::string(kAccount), dir.path());
  if (!list.ok() || list->games != games) return 0;
  Result<pq::library::OwnedLibraryAnswer> body = pq::library::OwnedLibraryAnswer{{}, std::move(list->text)};
  auto answer = ipc::detail::answer_text(body);
  if (!answer.ok()) return 0;
  benchmark::DoNotOptimize(*answer);
  return answer->size();
}

// Floor: open the cache as the serve does, read the same rows in their
// stored order (as the serve reads them: each entry kept in the answer's
// form) and join the payload texts into one text; no image lookups, no
// sort.
void floor_once(const BenchDir& dir) {
  auto cache = cache_db::prepare_held_local_cache(dir.path(), kAccount);
  auto conn = cache_db::open_cache_connection(cache.value()).value();
  auto stmt = conn.prepare("SELECT payload, updated_at FROM owned_game_answer ORDER BY rowid").value();
  std::string text = "[";
  while (*stmt.step()) {
    if (text.size() > 1) text += ',';
    text += stmt.text_view(0);
  }
  text += ']';
  benchmark::DoNotOptimize(text);
}

// The processor time of the calling thread so far, in milliseconds.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The floor with the two reads a made serve needs beside the stored
// answers, each the least code doing it, one after the other on one thread:
// the copies' rows (five columns of each row stepped through, through a
// connection of their own, as the serve reads them) and the media folder's
// names (opendir and readdir), listed whenever the serve lists them: when
// no listing of a quiet folder was kept, or the folder's entry changed
// since (a folder is quiet when its names last changed more than 2 s before
// it was looked at). Nothing is matched, kept, shown or copied: what is
// left of ours over this is that work.
class CheckedFloor {
 public:
  explicit CheckedFloor(const BenchDir& dir)
      : dir_(dir), cache_(cache_db::prepare_local_cache(dir.path(), kAccount).value()) {}
  void operator()() {
    floor_once(dir_);
    const double c0 = thread_cpu_ms();
    copies_rows();
    const double c1 = thread_cpu_ms();
    list_folder();
    const double c2 = thread_cpu_ms();
    copies_cpu_ms_ += c1 - c0;
    listing_cpu_ms_ += c2 - c1;
    ++calls_;
  }
  void reset_counts() {
    copies_cpu_ms_ = listing_cpu_ms_ = 0;
    calls_ = listed_ = 0;
  }
  void report(benchmark::State& state) const {
    if (calls_ == 0) return;
    state.counters["floor_copies_rows_cpu_ms"] = copies_cpu_ms_ / calls_;
    state.counters["floor_listing_cpu_ms"] = listing_cpu_ms_ / calls_;
    state.counters["floor_listed_share"] = static_cast<double>(listed_) / calls_;
  }

 private:
  void copies_rows() {
    auto conn = cache_db::open_cache_connection(cache_).value();
    auto stmt = conn.prepare(
                        "SELECT answer_rowid, first_reference, first_copy, second_reference, second_copy "
                        "FROM owned_game_answer_copy ORDER BY answer_rowid")
                    .value();
    std::size_t bytes = 0;
    while (*stmt.step()) {
      bytes += static_cast<std::size_t>(stmt.int64(0));
      for (int at = 1; at <= 4; ++at) bytes += stmt.text_view(at).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  void list_folder() {
    const fs::path& dir = cache_.media_dir;
    struct stat st {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::stat(dir.c_str(), &st) != 0) return;
    const bool same = kept_ && st.st_dev == stamp_.st_dev && st.st_ino == stamp_.st_ino &&
                      st.st_mtim.tv_sec == stamp_.st_mtim.tv_sec && st.st_mtim.tv_nsec == stamp_.st_mtim.tv_nsec &&
                      st.st_ctim.tv_sec == stamp_.st_ctim.tv_sec && st.st_ctim.tv_nsec == stamp_.st_ctim.tv_nsec;
    if (same) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::size_t names = 0;
    while (const dirent* e = ::readdir(d)) names += e->d_type;
    ::closedir(d);
    benchmark::DoNotOptimize(names);
    ++listed_;
    kept_ = st.st_mtim.tv_sec + 2 < now.tv_sec && st.st_ctim.tv_sec + 2 < now.tv_sec;
    stamp_ = st;
  }
  const BenchDir& dir_;
  const cache_db::LocalCache cache_;  // no connection held: each read opens its own
  bool kept_ = false;
  struct stat stamp_ {};
  double copies_cpu_ms_ = 0, listing_cpu_ms_ = 0;
  int calls_ = 0, listed_ = 0;
};

void BM_ServeCachedLibrary(benchmark::State& state) {
  BenchDir dir;
  cached_library(dir);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = serve_once(dir);
    if (bytes == 0) state.SkipWithError("load failed");
  }
  per_game(state);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ServeCachedLibrary)->Unit(benchmark::kMillisecond);

void BM_ServeCachedLibraryFloor(benchmark::State& state) {
  BenchDir dir;
  cached_library(dir);
  for (auto _ : state) floor_once(dir);
  per_game(state);
}
BENCHMARK(BM_ServeCachedLibraryFloor)->Unit(benchmark::kMillisecond);

// The two in turn, call by call, four calls a side a pair, on one cache:
// each pair's ratio is taken while the machine runs both at the same speed,
// so a busy moment moves both sides of it, and the side that goes first
// alternates. Goal: every pair's ratio (ours_over_reference_max) at most 2.
// With KEPT the list was kept once it settled, as at the next start after a
// sync; else the serve makes the answer, as after a change since then.
// QUIET: the folder left alone for 3.2 s first, as long after the images'
// downloads, and the list not kept.
void serve_over_floor(benchmark::State& state, bool kept, bool quiet = false) {
  BenchDir dir;
  const auto cache = cached_library(dir);
  if (kept) state.counters["keep_ms"] = keep_answer(cache);
  if (quiet) std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  // One pair first, untimed: the first serve after the cache was written
  // pays once for what the writing left behind (the write-ahead log to fold
  // in, folder entries not yet read), which is not the steady serve.
  if (serve_once(dir) == 0) state.SkipWithError("load failed");
  floor_once(dir);
  bench::interleaved(
      state, 4,
      [&] {
        if (serve_once(dir) == 0) state.SkipWithError("load failed");
      },
      [&] { floor_once(dir); });
}
void BM_ServeCachedLibraryOverFloor(benchmark::State& state) { serve_over_floor(state, true); }
// The made serve against the floor with the copies' rows and the folder's
// listing (CheckedFloor); QUIET as above (the serve then lists the folder
// once, in the untimed pair, and takes that listing again while the folder
// stays as it was).
void serve_over_checked_floor(benchmark::State& state, bool quiet) {
  BenchDir dir;
  cached_library(dir);
  if (quiet) std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  CheckedFloor timed(dir);
  if (serve_once(dir) == 0) state.SkipWithError("load failed");
  timed();
  timed.reset_counts();
  bench::interleaved(
      state, 4,
      [&] {
        if (serve_once(dir) == 0) state.SkipWithError("load failed");
      },
      [&] { timed(); });
  timed.report(state);
}
void BM_ServeCachedLibraryMadeOverCheckedFloor(benchmark::State& state) { serve_over_checked_floor(state, false); }
BENCHMARK(BM_ServeCachedLibraryMadeOverCheckedFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
void BM_ServeCachedLibraryMadeQuietOverCheckedFloor(benchmark::State& state) { serve_over_checked_floor(state, true); }
BENCHMARK(BM_ServeCachedLibraryMadeQuietOverCheckedFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_ServeCachedLibraryOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
void BM_ServeCachedLibraryMadeOverFloor(benchmark::State& state) { serve_over_floor(state, false); }
BENCHMARK(BM_ServeCachedLibraryMadeOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
void BM_ServeCachedLibraryMadeQuietOverFloor(benchmark::State& state) { serve_over_floor(state, false, true); }
BENCHMARK(BM_ServeCachedLibraryMadeQuietOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

// Resident memory of this process in MiB: KEY "VmRSS:" now, "VmHWM:" the
// peak since the last reset.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
  return 0;
}

// How far one call raises the process's resident memory above what it held
// before (the C library's free memory given back first, so the call's pages
// are its own), in MiB.
template <class F>
double peak_rise_mib(F&& call) {
  ::malloc_trim(0);
  const double resident = status_mib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  call();
  return status_mib("VmHWM:") - resident;
}

// The serve of a 50,000-game library beside the floor's, alternating which
// goes first: the memory each holds at its peak above what the process held
// before, and that over the answer's size (goal: at most 2 bytes held per
// answer byte), with each side's time. Ten pairs; KEPT as above.
void serve_memory(benchmark::State& state, bool kept) {
  constexpr std::size_t kManyGames = 50000;
  BenchDir dir;
  {
    const std::vector<OwnedGameShort> list = make_list(static_cast<int>(kManyGames));
    const auto cache = cached_library(dir, list);
    if (kept) state.counters["keep_ms"] = keep_answer(cache);
  }
  std::size_t bytes = serve_once(dir, kManyGames);
  floor_once(dir);
  if (bytes == 0) state.SkipWithError("load failed");
  std::vector<double> ours, floor, ours_ms, floor_ms;
  bool first = true;
  for (auto _ : state) {
    auto run_ours = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      ours.push_back(peak_rise_mib([&] { bytes = serve_once(dir, kManyGames); }));
      ours_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    auto run_floor = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      floor.push_back(peak_rise_mib([&] { floor_once(dir); }));
      floor_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    if (first) {
      run_ours();
      run_floor();
    } else {
      run_floor();
      run_ours();
    }
    first = !first;
    if (bytes == 0) state.SkipWithError("load failed");
    state.SetIterationTime((ours_ms.back() + floor_ms.back()) / 1000.0);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double answer_mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["answer_mib"] = answer_mib;
  state.counters["ours_peak_mib_median"] = median(ours);
  state.counters["ours_peak_mib_max"] = ours.empty() ? 0 : *std::max_element(ours.begin(), ours.end());
  state.counters["floor_peak_mib_median"] = median(floor);
  state.counters["ours_held_per_answer_byte"] = median(ours) / answer_mib;
  state.counters["floor_held_per_answer_byte"] = median(floor) / answer_mib;
  state.counters["ours_ms_median"] = median(ours_ms);
  state.counters["floor_ms_median"] = median(floor_ms);
}
void BM_ServeCachedLibraryMemory(benchmark::State& state) { serve_memory(state, true); }
BENCHMARK(BM_ServeCachedLibraryMemory)->Iterations(bench::kMinPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ServeCachedLibraryMadeMemory(benchmark::State& state) { serve_memory(state, false); }
BENCHMARK(BM_ServeCachedLibraryMadeMemory)
    ->Iterations(bench::kMinPairs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The replace of the list at a sign-in, by arguments: the games (5,000 or
// 50,000), the entries' length (0: about 1.9 kB, 1: about 2.8 kB, as
// make_list) and what the cache holds before each replace (0: the same list,
// a tenth of its details and every image's copy, as at every later sign-in
// and sync pass; 1: nothing, as at a first sign-in, a new cache each time,
// made outside the timing). "payload_bytes" is the stored list entries' mean
// length. The processor time is the whole process's (every thread's).
struct ReplaceCase {
  int games;
  bool long_records;
  bool empty;
  explicit ReplaceCase(const benchmark::State& state)
      : games(static_cast<int>(state.range(0))), long_records(state.range(1) != 0), empty(state.range(2) != 0) {}
  const std::vector<OwnedGameShort>& list() const { return library(games, long_records); }
};

// A cache to replace into for CASE: a new one when it starts empty, else the
// one made for the same case before (left by each replace as it found it),
// so the repetitions of one case make it once. FILL makes what it holds.
template <class Fill>
const cache_db::LocalCache& replace_target(const ReplaceCase& c, const char* side, std::unique_ptr<BenchDir>& fresh,
                                           Fill&& fill) {
  static std::map<std::string, std::pair<std::unique_ptr<BenchDir>, cache_db::LocalCache>> made;
  if (c.empty) {
    fresh.reset();
    fresh = std::make_unique<BenchDir>();
    static cache_db::LocalCache empty_cache;
    empty_cache = cache_db::prepare_local_cache(fresh->path(), kAccount).value();
    return empty_cache;
  }
  const std::string key = std::string(side) + "/" + std::to_string(c.games) + "/" + std::to_string(c.long_records);
  auto& slot = made[key];
  if (!slot.first) {
    slot.first = std::make_unique<BenchDir>();
    slot.second = fill(*slot.first);
  }
  return slot.second;
}

void replace_counters(benchmark::State& state, const ReplaceCase& c) {
  per_game(state, static_cast<std::size_t>(c.games));
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < c.list().size(); i += 97)
    bytes += cache_db::owned_game_list_payload(c.list()[i]).value().size();
  state.counters["payload_bytes"] = static_cast<double>(bytes) / static_cast<double>((c.list().size() + 96) / 97);
  state.counters["load"] = bench::load_average();
}

void BM_ReplaceLibrary(benchmark::State& state) {
  const ReplaceCase c(state);
  std::unique_ptr<BenchDir> fresh;
  auto fill = [&](const BenchDir& dir) { return cached_library(dir, c.list()); };
  const cache_db::LocalCache* cache = &replace_target(c, "ours", fresh, fill);
  for (auto _ : state) {
    if (c.empty) {
      state.PauseTiming();
      cache = &replace_target(c, "ours", fresh, fill);
      state.ResumeTiming();
    }
    if (!cache_db::replace_owned_games(*cache, c.list()).ok()) state.SkipWithError("replace failed");
  }
  fresh.reset();
  replace_counters(state, c);
}
void replace_args(benchmark::internal::Benchmark* b) {
  for (int games : {5000, 50000})
    for (int long_records : {0, 1})
      for (int empty : {0, 1}) b->Args({games, long_records, empty});
  b->ArgNames({"games", "long", "empty"});
}
BENCHMARK(BM_ReplaceLibrary)->Apply(replace_args)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Floor: the same delete and inserts of ready payload texts in one
// transaction, without the detail snapshot, the mods prune or encoding.
void BM_ReplaceLibraryFloor(benchmark::State& state) {
  const ReplaceCase c(state);
  std::unique_ptr<BenchDir> fresh;
  auto fill = [&](const BenchDir& dir) { return cached_library(dir, c.list()); };
  const cache_db::LocalCache* cache = &replace_target(c, "floor", fresh, fill);
  std::vector<std::string> payloads, ids, game_ids;
  for (const auto& e : c.list()) {
    payloads.push_back(cache_db::owned_game_list_payload(e).value());
    ids.push_back(e.id.to_string());
    game_ids.push_back(e.game.id.to_string());
  }
  for (auto _ : state) {
    if (c.empty) {
      state.PauseTiming();
      cache = &replace_target(c, "floor", fresh, fill);
      state.ResumeTiming();
    }
    auto conn = cache_db::open_cache_connection(*cache).value();
    (void)conn.exec("BEGIN IMMEDIATE; DELETE FROM owned_game;");
    auto insert = conn.prepare(
                          "INSERT INTO owned_game(id, game_id, list_payload, detail_payload, detail_synced_at, "
                          "updated_at) VALUES(?1, ?2, ?3, NULL, NULL, ?4)")
                      .value();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      insert.reset();
      insert.bind(1, ids[i]).bind(2, game_ids[i]).bind(3, payloads[i]);
      insert.bind(4, "2024-01-01T00:00:00+00:00");
      if (!insert.run().ok()) state.SkipWithError("insert failed");
    }
    (void)conn.exec("COMMIT");
  }
  fresh.reset();
  replace_counters(state, c);
}
BENCHMARK(BM_ReplaceLibraryFloor)->Apply(replace_args)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace bench
