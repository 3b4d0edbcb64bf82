#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/text.hpp"
#include "platform/system_probe.hpp"

namespace pq::platform {

namespace {

std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct utsname uname_now() {
  struct utsname u {};
  uname(&u);
  return u;
}

}  // namespace

std::string machine_arch() { return uname_now().machine; }

std::string kernel_release() { return uname_now().release; }

std::optional<std::string> host_name() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  return std::string(host);
}

std::optional<std::string> system_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = v;
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return std::nullopt;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return std::nullopt;
}

CpuInfo cpu_info() {
  CpuInfo info;
  std::istringstream cpuinfo(read_text_file("/proc/cpuinfo"));
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.starts_with("model name")) {
      info.model = std::string(trim_ascii(line.substr(line.find(':') + 1)));
      break;
    }
  info.threads = std::thread::hardware_concurrency();
  return info;
}

RamInfo ram_info() {
  RamInfo info;
  std::istringstream meminfo(read_text_file("/proc/meminfo"));
  for (std::string line; std::getline(meminfo, line);) {
    auto kib = [&] { return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10) * 1024; };
    if (line.starts_with("MemTotal:")) info.total = kib();
    if (line.starts_with("MemAvailable:")) info.available = kib();
  }
  return info;
}

OsRelease os_release() {
  OsRelease info;
  std::istringstream release(read_text_file("/etc/os-release"));
  for (std::string line; std::getline(release, line);) {
    auto value = [&] {
      std::string v = line.substr(line.find('=') + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (line.starts_with("NAME=")) info.name = value();
    if (line.starts_with("VERSION_ID=")) info.version = value();
  }
  return info;
}

std::vector<GpuCard> gpu_cards() {
  std::vector<GpuCard> cards;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
    auto n = e.path().filename().string();
    if (!n.starts_with("card") || n.find('-') != std::string::npos) continue;
    auto dev = e.path() / "device";
    cards.push_back({std::string(trim_ascii(read_text_file(dev / "vendor"))),
                     std::string(trim_ascii(read_text_file(dev / "device")))});
  }
  return cards;
}

}  // namespace pq::platform
