/*
 * Pulls the cloud-save rules of chosen apps out of Steam's binary appinfo.vdf and keeps them in a
 * JSON cache. A request first builds a key from the file's state and loads the cache; a different
 * key empties it. Ids not yet looked up then cost one read of the whole file and one walk over its
 * entries, where only wanted entries are parsed and turned into save templates. The answer comes
 * from the cache held in memory, so a failed read, walk or cache write is logged and earlier
 * records stay usable.
 */
#include "launchers/steam_appinfo.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "launchers/steam_templates.hpp"

PQ_JSON_DEFINE_CODEC(pq::launchers::AppinfoCache);

namespace pq::launchers {

namespace fs = std::filesystem;

namespace {

// The whole file in one read; the error is the system's text.
Result<std::string> read_whole(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return err(std::string(std::strerror(errno)));
  std::string out;
  struct stat st {};
  // The size is only a hint: a file reported as empty, or one that grows meanwhile, is finished by
  // the chunk loop, and one that shrank is cut back to the bytes got.
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
  out.resize(got);
  char chunk[65536];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, f)) out.append(chunk, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may set errno itself.
  const int code = errno;
  std::fclose(f);
  if (failed) return err(std::string(std::strerror(code)));
  return out;
}

template <class T>
T load_le(const std::uint8_t* p) {
  // Copied bytewise because the value can sit at any offset, where a cast pointer could be
  // misaligned. The bytes are taken in the machine's own order.
  T v{};
  std::memcpy(&v, p, sizeof(T));
  return v;
}

std::optional<std::string> cache_key(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const long long seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
  return utf8_lossy(file.string()) + "|" + std::to_string(seconds) + "|" + std::to_string(st.st_size);
}

save_sync::SteamCloudInfo cloud_info_of(const VdfValue& body, std::uint32_t app_id) {
  save_sync::SteamCloudInfo info;
  const VdfValue* node = body.child("appinfo");
  // Without an "appinfo" object the top of the tree is used, so both layouts work.
  if (!node || !node->is_object()) node = &body;
  const VdfValue* ufs = node->child("ufs");
  if (!ufs || !ufs->is_object() || ufs->children.empty()) return info;
  const VdfValue* saves = ufs->child("savefiles");
  if (!saves || !saves->is_object()) return info;
  static const std::vector<VdfChild> kNone;
  const VdfValue* overrides = ufs->child("rootoverrides");
  const auto& override_list = overrides && overrides->is_object() ? overrides->children : kNone;
  // Set by the presence of rules, not by their results: a rule that yields no template still
  // leaves the app marked as supported.
  info.supported = !saves->children.empty();
  for (const auto& rule : saves->children)
    for (auto& t : save_templates_from_ufs_rule(rule.value, override_list, app_id)) {
      bool seen = false;
      for (const auto& have : info.templates) seen = seen || have == t;
      if (!seen) info.templates.push_back(std::move(t));
    }
  return info;
}

}  // namespace

std::optional<fs::path> appinfo_cache_path() {
  const fs::path app_data = roaming_app_data_dir();
  if (app_data.empty() || !app_data.has_parent_path()) return std::nullopt;
  return app_data.parent_path() / "Pylora Quenfel" / "cache" / std::string(kAppinfoCacheFile);
}

std::optional<std::vector<std::string>> read_appinfo_string_table(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return std::nullopt;
  const auto count = load_le<std::uint32_t>(data);
  if (count > kMaxAppinfoStrings) return std::nullopt;
  std::vector<std::string> out;
  // The count comes from the file, so at most 4096 slots are reserved up front; a count larger
  // than the table fails at the first string that is not there.
  out.reserve(std::min<std::size_t>(count, 4096));
  ByteCursor cursor{data, size, 4};
  for (std::uint32_t i = 0; i < count; ++i) {
    auto s = read_kv_cstring(cursor);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

std::optional<std::map<std::string, save_sync::SteamCloudInfo>> read_appinfo_pass(
    std::string_view bytes, const std::vector<std::string>& wanted) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 8) return std::nullopt;
  const auto magic = load_le<std::uint32_t>(data);
  std::size_t begin = 8;
  std::size_t end = size;
  // Bytes between an entry's size field and its key-value tree; the entry's size includes them.
  std::size_t header = 0;
  std::optional<std::vector<std::string>> strings;
  switch (magic) {
    case kAppinfoMagic27:
      header = 40;
      break;
    case kAppinfoMagic28:
      header = 60;
      break;
    case kAppinfoMagic29: {
      if (size < 16) return std::nullopt;
      const auto offset = load_le<std::int64_t>(data + 8);
      if (offset < 0 || static_cast<std::uint64_t>(offset) > size) return std::nullopt;
      strings = read_appinfo_string_table(data + offset, size - static_cast<std::size_t>(offset));
      if (!strings) return std::nullopt;
      begin = 16;
      end = static_cast<std::size_t>(offset);
      header = 60;
      break;
    }
    default:
      return std::nullopt;
  }
  const std::set<std::string, std::less<>> want(wanted.begin(), wanted.end());
  std::map<std::string, save_sync::SteamCloudInfo> out;
  std::size_t pos = begin;
  // The first test matters when a table offset below 16 puts end before begin: end - pos would
  // then wrap to a huge number.
  while (end >= pos && end - pos >= 8) {
    const auto app_id = load_le<std::uint32_t>(data + pos);
    if (app_id == 0) break;
    const auto entry_size = load_le<std::uint32_t>(data + pos + 4);
    // With pos 16, header 60 and entry size 100, the tree runs from 84 to 124, where the next
    // entry starts. These two tests keep body from passing next, and next from passing end.
    if (entry_size < header || entry_size > end - pos - 8) return std::nullopt;
    const std::size_t body = pos + 8 + header;
    const std::size_t next = pos + 8 + entry_size;
    // Moved on before the tests below, since both continue statements rely on it.
    pos = next;
    std::string id = std::to_string(app_id);
    if (!want.contains(id)) continue;
    ByteCursor cursor{data, next, body};
    auto tree = parse_binary_kv_object(cursor, strings ? &*strings : nullptr, 0);
    if (!tree) {
      out.erase(id);  // a later entry of the same id replaces an earlier one
      continue;
    }
    out[std::move(id)] = cloud_info_of(*tree, app_id);
  }
  return out;
}

std::map<std::string, save_sync::SteamCloudInfo> read_steam_cloud_info(const fs::path& steam_root,
                                                                       const std::vector<std::string>& app_ids,
                                                                       const std::optional<fs::path>& cache_path) {
  std::map<std::string, save_sync::SteamCloudInfo> result;
  if (app_ids.empty()) return result;
  const fs::path file = steam_root / "appcache" / "appinfo.vdf";
  // Taken before the read: if Steam rewrites the file in between, the records are stored under the
  // old key and dropped once a later call sees the new state.
  auto key = cache_key(file);
  if (!key) return result;

  AppinfoCache cache;
  if (cache_path)
    if (auto text = read_file(*cache_path); text.ok())
      if (auto decoded = json::from_text<AppinfoCache>(*text); decoded.ok()) cache = std::move(*decoded);
  // A cache file that is absent or does not decode leaves the key empty, which never equals a real
  // one, as that holds two "|" signs.
  if (cache.key != *key) cache = AppinfoCache{.key = *key, .checked = {}, .apps = {}};

  std::vector<std::string> missing;
  for (const auto& id : app_ids) {
    bool known = false;
    for (const auto& c : cache.checked) known = known || c == id;
    for (const auto& m : missing) known = known || m == id;
    if (!known) missing.push_back(id);
  }

  if (!missing.empty()) {
    const std::string shown = utf8_lossy(file.string());
    auto bytes = read_whole(file);
    if (!bytes.ok()) {
      log::error(kAppinfoLogTarget, "[steam_appinfo] {}: {}", shown, bytes.error());
    } else if (auto found = read_appinfo_pass(*bytes, missing); !found) {
      log::error(kAppinfoLogTarget, "[steam_appinfo] {} is not a readable appinfo.vdf", shown);
    } else {
      // Ids without an entry are marked too, so they do not force a new read each time. This
      // happens only after a good walk, so a failed one is tried again.
      for (auto& id : missing) cache.checked.push_back(std::move(id));
      for (auto& [id, info] : *found) cache.apps[id] = std::move(info);
      Status written = cache_path ? write_file_atomic(*cache_path, json::to_text(cache))
                                  : Status(err(std::string("No application data directory")));
      if (!written.ok()) log::error(kAppinfoLogTarget, "[steam_appinfo] cache write failed: {}", written.error());
    }
  }

  for (const auto& id : app_ids)
    if (auto it = cache.apps.find(id); it != cache.apps.end()) result.emplace(id, it->second);
  return result;
}

}  // namespace pq::launchers
