#include "game_folders/game_config_store.hpp"

#include <system_error>

#include "core/text.hpp"
#include "core/white_space.hpp"
#include "game_folders/path_keys.hpp"
#include "platform/windows_env.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFileTimeUnixOffset = 11'644'473'600;
constexpr std::int64_t kYear2000 = 946'684'800;
constexpr std::int64_t kDay = 86'400;

std::optional<UtcTime> plausible_access(const platform::RegistryKey& key, const UtcTime& now) {
  for (const auto& value : key.values()) {
    if (!equals_ignore_ascii_case(value.name, "LastAccessed")) continue;
    if (value.type != platform::reg_type::qword || value.data.size() != 8) continue;
    std::uint64_t count = 0;
    for (int i = 7; i >= 0; --i) count = (count << 8) | value.data[static_cast<std::size_t>(i)];
    const UtcTime t{static_cast<std::int64_t>(count / 10'000'000) - kFileTimeUnixOffset,
                    static_cast<std::uint32_t>(count % 10'000'000) * 100};
    if (t.secs < kYear2000 || t > UtcTime{now.secs + kDay, now.nanos}) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

std::string strip_quotes(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

GameConfigStoreScan game_config_store_entries(const platform::WindowsEnvironment& env, const Clock& clock) {
  GameConfigStoreScan scan;
  const auto children = env.registry().open(platform::RegistryRoot::CurrentUser, "System\\GameConfigStore\\Children");
  if (!children) return scan;
  scan.opened = true;
  const UtcTime now = clock.now_utc();
  for (const auto& name : children->subkey_names()) {
    ++scan.children;
    const auto key = children->open(name);
    if (!key) {
      ++scan.unreadable;
      continue;
    }
    const auto raw = key->text("MatchedExeFullPath");
    const std::string windows_path = raw ? strip_quotes(*raw) : std::string();
    if (windows_path.empty()) {
      ++scan.no_exe;
      continue;
    }
    const auto host = env.to_host_path(windows_path);
    std::error_code ec;
    if (host && fs::is_directory(*host, ec)) {
      ++scan.folder_path;
      continue;
    }
    if (!host || !fs::exists(*host, ec)) {
      if (host && fs::is_directory(host->parent_path(), ec)) {
        ++scan.exe_missing;
      } else {
        ++scan.gone;
        continue;
      }
    }
    DiscoveryEntry entry;
    entry.exe = canonical_path_text(*host);
    entry.gcs_type = key->dword("Type");
    entry.last_accessed = plausible_access(*key, now);
    entry.from_game_config_store = true;
    scan.entries.push_back(std::move(entry));
  }
  return scan;
}

std::optional<UtcTime> latest_access_under(const std::vector<DiscoveryEntry>& entries, const fs::path& folder) {
  const std::string key = path_key_text(canonical_path_text(folder));
  if (key.empty()) return std::nullopt;
  std::optional<UtcTime> latest;
  for (const auto& e : entries) {
    if (!e.last_accessed) continue;
    const std::string exe = path_key_text(e.exe);
    if (exe != key && !(exe.size() > key.size() && exe.starts_with(key) && exe[key.size()] == '/')) continue;
    if (!latest || *latest < *e.last_accessed) latest = e.last_accessed;
  }
  return latest;
}

std::optional<std::string> later_time_text(const std::optional<std::string>& current,
                                           const std::optional<UtcTime>& candidate) {
  if (!candidate) return current;
  if (current) {
    auto stored = parse_rfc3339(*current);
    if (stored.ok() && !(*stored < *candidate)) return current;
  }
  return format_rfc3339(*candidate, UtcSuffix::Z, FractionDigits::Millis);
}

fs::path profile_subfolder(const fs::path& profile, const ProfileFolderSpec& spec) {
  auto join = [&](const std::vector<std::string>& parts) {
    fs::path p = profile;
    for (const auto& part : parts) p /= part;
    return p;
  };
  const fs::path current = join(spec.current);
  std::error_code ec;
  if (fs::is_directory(current, ec)) return current;
  const fs::path older = join(spec.older);
  if (fs::is_directory(older, ec)) return older;
  return current;
}

}  // namespace pq::game_folders
