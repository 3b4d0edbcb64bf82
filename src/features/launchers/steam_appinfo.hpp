#pragma once
// Steam's app information ("appcache/appinfo.vdf"), read for the Steam Cloud
// rules of the apps asked for and kept in "steam-appinfo.json": the file is
// read again only when an id is asked for that was not looked up since the
// file last changed (path, modification second and size).
//
//   auto infos = read_steam_cloud_info(steam_root, {"70", "480"});
//   if (auto it = infos.find("70"); it != infos.end()) ...   // SteamCloudInfo
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "launchers/keyvalues.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::launchers {

inline constexpr std::string_view kAppinfoLogTarget = "pylora_quenfel_desktop_lib::launchers::steam_appinfo";
inline constexpr std::string_view kAppinfoCacheFile = "steam-appinfo.json";

inline constexpr std::uint32_t kAppinfoMagic27 = 0x07564427;
inline constexpr std::uint32_t kAppinfoMagic28 = 0x07564428;
inline constexpr std::uint32_t kAppinfoMagic29 = 0x07564429;
inline constexpr std::uint32_t kMaxAppinfoStrings = 4'000'000;

// The content of "steam-appinfo.json".
struct AppinfoCache {
  std::string key;                   // "{path}|{mtime seconds}|{size}"
  std::vector<std::string> checked;  // ids looked up in that state, in order
  std::map<std::string, save_sync::SteamCloudInfo> apps;
  bool operator==(const AppinfoCache&) const = default;
};

constexpr auto json_describe(json::Of<AppinfoCache>) {
  using R = AppinfoCache;
  return json::record<R>("AppinfoCache", json::required("key", &R::key), json::required("checked", &R::checked),
                         json::required("apps", &R::apps));
}

// $XDG_DATA_HOME / "Pylora Quenfel" / "cache" / "steam-appinfo.json".
std::optional<std::filesystem::path> appinfo_cache_path();

// The strings of the key table (the bytes from its offset to the end of the
// file); none when the count is over kMaxAppinfoStrings or a string is not
// ended before the end.
std::optional<std::vector<std::string>> read_appinfo_string_table(const std::uint8_t* data, std::size_t size);

// One walk over the file's bytes for the wanted ids: the record of each
// wanted id with a readable entry. None when the file is not readable as a
// whole (size, magic, string table, an entry out of bounds).
std::optional<std::map<std::string, save_sync::SteamCloudInfo>> read_appinfo_pass(
    std::string_view bytes, const std::vector<std::string>& wanted);

// The records of the asked-for ids Steam declares, through the cache file at
// `cache` (none: no cache file). Never fails; problems are logged.
std::map<std::string, save_sync::SteamCloudInfo> read_steam_cloud_info(
    const std::filesystem::path& steam_root, const std::vector<std::string>& app_ids,
    const std::optional<std::filesystem::path>& cache);

}  // namespace pq::launchers

PQ_JSON_DECLARE_CODEC(pq::launchers::AppinfoCache);
