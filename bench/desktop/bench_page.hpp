#pragma once
// What both start-up programs share: the page they load (the embedded web
// interface with a probe script that reports DOMContentLoaded to the native
// side), the clock they measure from, and the memory sum over the program's
// processes.
#include <brotli/encode.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace pq::bench {

// The probe's request, sent once the document has been parsed.
inline constexpr const char* kProbeCommand = "dom-content-loaded";
inline constexpr const char* kProbeKey = "/assets/pq-bench-probe.js";
inline constexpr const char* kProbeScript =
    "document.addEventListener('DOMContentLoaded', () => "
    "fetch('ipc://localhost/dom-content-loaded', {method: 'POST', body: '{}'}));\n";

// The embedded assets with the probe added to the page.
class BenchPage {
 public:
  BenchPage() {
    const auto& embedded = assets::AssetTable::embedded();
    for (const auto& e : embedded.entries()) {
      if (std::string_view(e.key) == "/index.html") continue;
      entries_.push_back(e);
    }
    std::string page = embedded.get("/index.html").value_or("<!doctype html><html><head></head><body></body></html>");
    std::string tag = std::string("<script type=\"module\" src=\"") + kProbeKey + "\"></script>";
    auto head_end = page.find("</head>");
    page.insert(head_end == std::string::npos ? 0 : head_end, tag);
    add("/index.html", page);
    add(kProbeKey, kProbeScript);
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return std::string_view(a.key) < b.key; });
    for (std::size_t i = 0; i < assets::kEmbeddedScriptHashCount; ++i)
      hashes_.push_back(assets::kEmbeddedScriptHashes[i]);
  }
  BenchPage(const BenchPage&) = delete;
  BenchPage& operator=(const BenchPage&) = delete;

  assets::AssetTable table() const { return assets::AssetTable(entries_, hashes_); }

 private:
  void add(const std::string& key, const std::string& text) {
    std::size_t n = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string packed(n, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &n, reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(n);
    keys_.push_back(key);
    blobs_.push_back(std::move(packed));
    entries_.push_back(
        {keys_.back().c_str(), reinterpret_cast<const unsigned char*>(blobs_.back().data()), n, text.size()});
  }

  std::deque<std::string> keys_;
  std::deque<std::string> blobs_;
  std::vector<assets::EmbeddedAsset> entries_;
  std::vector<const char*> hashes_;
};

// Milliseconds since the driver started this program (PQ_BENCH_SPAWN_NS, wall
// clock in ns), or since main() began when the driver gave no time.
inline double ms_since_spawn() {
  static const auto started = std::chrono::system_clock::now();
  auto now = std::chrono::system_clock::now();
  if (const char* spawn = std::getenv("PQ_BENCH_SPAWN_NS")) {
    auto ns = std::chrono::nanoseconds(std::strtoll(spawn, nullptr, 10));
    return std::chrono::duration<double, std::milli>(now.time_since_epoch() - ns).count();
  }
  return std::chrono::duration<double, std::milli>(now - started).count();
}

// The program's process and every process below it (the web view's
// network and web processes).
inline std::set<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* d = readdir(proc)) {
      int pid = std::atoi(d->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(d->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      int ppid = 0;
      rest >> state >> ppid;
      children[ppid].push_back(pid);
    }
    closedir(proc);
  }
  std::set<int> tree{root};
  std::vector<int> todo{root};
  while (!todo.empty()) {
    int pid = todo.back();
    todo.pop_back();
    for (int child : children[pid]) {
      if (tree.insert(child).second) todo.push_back(child);
    }
  }
  return tree;
}

// Proportional set size in KiB summed over the tree, and how many processes it has.
inline std::pair<long, int> pss_kib_of_tree(int root) {
  long total = 0;
  int count = 0;
  for (int pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        total += std::atol(line.c_str() + 4);
        ++count;
        break;
      }
    }
  }
  return {total, count};
}

// The one line the driver reads.
inline void print_result(const char* program, double startup_ms) {
  auto [pss, processes] = pss_kib_of_tree(static_cast<int>(getpid()));
  std::printf("RESULT %s startup_ms=%.1f pss_kib=%ld processes=%d\n", program, startup_ms, pss, processes);
  std::fflush(stdout);
}

}  // namespace pq::bench
