/*
 * Ties JSON key names to struct members through one constexpr json_describe overload per record,
 * and declares the codecs built for them. scan_curseforge decodes an InstanceFile with
 * json::from_text and reads the nested InstalledModpack from it. InstalledModpack has to stand
 * first because InstanceFile holds it by value.
 */
#pragma once
// Files other launchers keep per game: an Epic Games Store manifest (".item")
// and a CurseForge instance file ("minecraftinstance.json"). Only the keys
// the scanners use are named; every other key is skipped.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.hpp"
#include "json/value.hpp"

namespace pq::launchers {

// The three plain strings are described as required and the two std::optional members as optional,
// so a member's type and its entry in json_describe change together.
struct EpicApp {
  std::string CatalogItemId;
  std::string DisplayName;
  std::string AppName;
  std::optional<std::string> InstallLocation;
  std::optional<json::Value> InstallSize;  // text or number, read by the scanner
  bool operator==(const EpicApp&) const = default;
};

constexpr auto json_describe(json::Of<EpicApp>) {
  using R = EpicApp;
  return json::record<R>("EpicApp", json::required("CatalogItemId", &R::CatalogItemId),
                         json::required("DisplayName", &R::DisplayName), json::required("AppName", &R::AppName),
                         json::optional("InstallLocation", &R::InstallLocation),
                         json::optional("InstallSize", &R::InstallSize));
}

struct InstalledModpack {
  std::optional<std::string> thumbnailUrl;
  std::optional<std::string> gameInstanceID;
  // Wins over InstanceFile::gameTypeID when scan_curseforge picks the game id.
  std::optional<std::uint64_t> gameID;
  bool operator==(const InstalledModpack&) const = default;
};

constexpr auto json_describe(json::Of<InstalledModpack>) {
  using R = InstalledModpack;
  return json::record<R>("InstalledModpack", json::optional("thumbnailUrl", &R::thumbnailUrl),
                         json::optional("gameInstanceID", &R::gameInstanceID), json::optional("gameID", &R::gameID));
}

// Every member is optional, so a default-constructed record is valid; scan_curseforge goes on with
// one when the file cannot be read or decoded.
struct InstanceFile {
  std::optional<std::uint64_t> gameTypeID;
  std::optional<InstalledModpack> installedModpack;
  std::optional<std::string> name;
  // Identifies the instance only when the modpack carries no gameInstanceID.
  std::optional<std::string> guid;
  bool operator==(const InstanceFile&) const = default;
};

constexpr auto json_describe(json::Of<InstanceFile>) {
  using R = InstanceFile;
  return json::record<R>("InstanceFile", json::optional("gameTypeID", &R::gameTypeID),
                         json::optional("installedModpack", &R::installedModpack), json::optional("name", &R::name),
                         json::optional("guid", &R::guid));
}

}  // namespace pq::launchers

PQ_JSON_DECLARE_CODEC(pq::launchers::EpicApp);
PQ_JSON_DECLARE_CODEC(pq::launchers::InstalledModpack);
PQ_JSON_DECLARE_CODEC(pq::launchers::InstanceFile);
