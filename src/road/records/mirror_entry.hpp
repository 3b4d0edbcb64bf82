#pragma once
// The machine-local record of one external game (another launcher's game, an
// emulated game or one the user added by hand), kept as JSON in the cache
// table "external_game_local". Members this layer does not use are kept as
// they came, so a row read and written back loses nothing.
#include <optional>
#include <string>

#include "json/codec.hpp"
#include "json/value.hpp"
#include "records/launch.hpp"

namespace pq::records {

// Where a library item comes from.
enum class LibrarySource {
  Steam,
  Epic,
  Gog,
  Itch,
  Ubisoft,
  Ea,
  Battlenet,
  Xbox,
  Minecraft,
  Curseforge,
  Hytale,
  Amazon,
  Manual,
  Emulator,
  Pylora,
};

struct MirrorEntry {
  std::string key;  // the source's name, ":" and the game's id in that source
  LibrarySource source = LibrarySource::Manual;
  bool installed_here = false;
  std::optional<std::string> install_path;
  std::optional<LaunchSpec> launch;
  std::optional<LaunchSpec> launch_override;
  json::Object other;  // every member not named above, unchanged
};

constexpr auto json_describe(json::Of<LibrarySource>) {
  return json::unit_enum<LibrarySource>("LibrarySource", {{LibrarySource::Steam, "steam"},
                                                          {LibrarySource::Epic, "epic"},
                                                          {LibrarySource::Gog, "gog"},
                                                          {LibrarySource::Itch, "itch"},
                                                          {LibrarySource::Ubisoft, "ubisoft"},
                                                          {LibrarySource::Ea, "ea"},
                                                          {LibrarySource::Battlenet, "battlenet"},
                                                          {LibrarySource::Xbox, "xbox"},
                                                          {LibrarySource::Minecraft, "minecraft"},
                                                          {LibrarySource::Curseforge, "curseforge"},
                                                          {LibrarySource::Hytale, "hytale"},
                                                          {LibrarySource::Amazon, "amazon"},
                                                          {LibrarySource::Manual, "manual"},
                                                          {LibrarySource::Emulator, "emulator"},
                                                          {LibrarySource::Pylora, "pylora"}});
}

constexpr auto json_describe(json::Of<MirrorEntry>) {
  using R = MirrorEntry;
  return json::record<R>("MirrorEntry", json::required("key", &R::key), json::required("source", &R::source),
                         json::defaulted("installed_here", &R::installed_here),
                         json::optional("install_path", &R::install_path), json::optional("launch", &R::launch),
                         json::optional("launch_override", &R::launch_override), json::extra(&R::other));
}

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::LibrarySource);
PQ_JSON_DECLARE_CODEC(pq::records::MirrorEntry);
