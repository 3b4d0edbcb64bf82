// Other launchers' games for the development service: a Wine prefix in the
// state folder where Steam (two games, app information with one cloud rule),
// itch (its database) and the Epic Games Store (one manifest) have left
// their files, this machine's own Steam beside it (a Linux game, and a
// Proton game with its save in its own prefix), and the external library the backend keeps per user: PUT
// "/library/external/sync" takes the device's games, GET "/library/external"
// reads them, both answering with the games and the keys to drop.
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "core/hash.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "records/mirror_entry.hpp"
#include "save_sync/queue/queue.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/records/sync_records_external.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::testing {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

std::string kv_text(std::string_view name, std::string_view value) {
  std::string out(1, '\x01');
  out += name;
  out += '\0';
  out += value;
  out += '\0';
  return out;
}

std::string kv_open(std::string_view name) {
  std::string out(1, '\x00');
  out += name;
  out += '\0';
  return out;
}

// Steam's app information in its middle form: app 70 keeps its saves in
// "valve/SAVE" below the install folder, app 220 declares nothing.
std::string appinfo_file() {
  std::string rule = kv_open("appinfo") + kv_open("ufs") + kv_open("savefiles") + kv_open("0") +
                     kv_text("root", "gameinstall") + kv_text("path", "valve/SAVE") + kv_text("pattern", "*.sav") +
                     "\x08\x08\x08\x08\x08";
  std::string plain = kv_open("appinfo") + kv_text("name", "Half-Life 2") + "\x08\x08";
  std::string out;
  put(out, std::uint32_t{0x07564428});
  put(out, std::uint32_t{1});
  for (auto [id, body] : {std::pair<std::uint32_t, std::string&>{70, rule}, {220, plain}}) {
    put(out, id);
    put(out, static_cast<std::uint32_t>(60 + body.size()));
    out.append(60, '\0');
    out += body;
  }
  put(out, std::uint32_t{0});
  return out;
}

std::string app_manifest(std::string_view id, std::string_view name, std::string_view dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(id) + "\"\n\t\"name\"\t\t\"" + std::string(name) +
         "\"\n\t\"installdir\"\t\t\"" + std::string(dir) + "\"\n\t\"SizeOnDisk\"\t\t\"104857600\"\n}\n";
}

void make_itch_database(const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto db = sql::Connection::open(file);
  if (!db.ok()) return;
  (void)db->exec(
      "CREATE TABLE games (id INTEGER PRIMARY KEY, title TEXT);"
      "CREATE TABLE install_locations (id TEXT PRIMARY KEY, path TEXT);"
      "CREATE TABLE caves (id TEXT PRIMARY KEY, game_id INTEGER, install_location_id TEXT, install_folder_name TEXT);"
      "INSERT INTO games VALUES (41, 'Sample Quest');"
      "INSERT INTO games VALUES (42, 'Orbital Garden');"
      "INSERT INTO install_locations VALUES ('main', 'C:\\itch\\apps');"
      "INSERT INTO caves VALUES ('cave-1', 41, 'main', 'sample-quest');"
      "INSERT INTO caves VALUES ('cave-2', 42, 'main', 'orbital-garden');");
}

// The prefix, made once; a folder already there is left as the user keeps it.
void make_wine_prefix(const fs::path& prefix) {
  std::error_code ec;
  if (fs::exists(prefix / "drive_c", ec)) return;
  const fs::path c = prefix / "drive_c";
  fs::create_directories(c / "users" / "demo" / "AppData" / "Roaming");
  fs::create_directories(c / "users" / "demo" / "AppData" / "Local");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:", ec);
  write(prefix / "user.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Valve\\\\Steam]\n"
        "\"SteamPath\"=\"c:/program files (x86)/steam\"\n\n"
        "[System\\\\GameConfigStore\\\\Children\\\\lumen]\n"
        "\"MatchedExeFullPath\"=\"C:\\\\Games\\\\Lumen Drift\\\\LumenDrift.exe\"\n"
        "\"Type\"=dword:00000001\n\n"
        "[System\\\\GameConfigStore\\\\Children\\\\pilot]\n"
        "\"MatchedExeFullPath\"=\"C:\\\\Users\\\\demo\\\\Downloads\\\\Star Pilot\\\\StarPilot.exe\"\n"
        "\"Type\"=dword:00000001\n");
  write(prefix / "system.reg", "WINE REGISTRY Version 2\n\n");
  const fs::path steam = c / "Program Files (x86)" / "Steam";
  write(steam / "steamapps" / "appmanifest_70.acf", app_manifest("70", "Half-Life", "Half-Life"));
  write(steam / "steamapps" / "appmanifest_220.acf", app_manifest("220", "Half-Life 2", "Half-Life 2"));
  write(steam / "steamapps" / "common" / "Half-Life" / "hl.exe", "MZ");
  write(steam / "steamapps" / "common" / "Half-Life" / "valve" / "SAVE" / "quick.sav", "save");
  write(steam / "steamapps" / "common" / "Half-Life 2" / "hl2.exe", "MZ");
  write(steam / "appcache" / "appinfo.vdf", appinfo_file());
  make_itch_database(c / "users" / "demo" / "AppData" / "Roaming" / "itch" / "db" / "butler.db");
  write(c / "itch" / "apps" / "sample-quest" / "sample-quest.exe", "MZ");
  // Orbital Garden's Windows build from itch: the same game as the Linux one
  // of this machine's own Steam, a second copy of it.
  write(c / "itch" / "apps" / "orbital-garden" / "orbital-garden.exe", "MZ");
  write(c / "ProgramData" / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests" / "sample.item",
        R"({"CatalogItemId":"4fe75bbc5a674f4f9b356b5c90567da5","DisplayName":"Sample Game","AppName":"Sample",)"
        R"("InstallLocation":"C:\\Epic Games\\Sample","InstallSize":52428800})");
  write(c / "Epic Games" / "Sample" / "Sample.exe", "MZ");
  // Games installed by hand, for discovery: two in C:\Games (one an Unreal
  // layout) and one in the Downloads folder that Windows recorded.
  write(c / "Games" / "Lumen Drift" / "LumenDrift.exe", "MZ");
  write(c / "Games" / "Hollow Tide" / "HollowTide" / "Binaries" / "Win64" / "HollowTide-Win64-Shipping.exe", "MZ");
  write(c / "Games" / "Redist" / "vcredist_x64.exe", "MZ");
  write(c / "users" / "demo" / "Downloads" / "Star Pilot" / "StarPilot.exe", "MZ");
  // An emulator folder with its program, a save and two states, another
  // emulator's program, and a ROM folder: "Star Courier" has a save and a
  // ROM, "Lantern Knight" only a ROM.
  const fs::path retroarch = c / "users" / "demo" / "AppData" / "Roaming" / "RetroArch";
  write(retroarch / "retroarch.exe", "MZ");
  write(retroarch / "retroarch.cfg", "savefile_directory = \"saves\"\n");
  write(retroarch / "saves" / "Star Courier.srm", "battery");
  write(retroarch / "states" / "Star Courier.state1", "state one");
  write(retroarch / "states" / "Star Courier.state2", "state two");
  // A program that starts a ROM (RetroArch needs a core it is not told).
  write(c / "Program Files" / "mGBA" / "mGBA.exe", "MZ");
  const fs::path roms = c / "users" / "demo" / "ROMs";
  write(roms / "Star Courier.sfc", "rom");
  write(roms / "Lantern Knight.gba", "rom");
  write(roms / "readme.txt", "not a rom");
}

// This machine's own Steam in the demo's data folder, beside the prefix's: a
// Linux game in the root's library, and in a second library a Windows game
// Steam runs through Proton, its save in its own prefix. Made once.
void make_native_steam(const fs::path& data, const fs::path& second) {
  const fs::path root = data / "Steam";
  std::error_code ec;
  if (fs::exists(root / "steamapps", ec)) return;
  write(root / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                                                       root.string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                                                       second.string() + "\"\n\t}\n}\n");
  write(root / "steamapps" / "appmanifest_1628350.acf",
        app_manifest("1628350", "Steam Linux Runtime 3.0 (sniper)", "SteamLinuxRuntime_sniper"));
  write(root / "steamapps" / "appmanifest_400.acf", app_manifest("400", "Orbital Garden", "Orbital Garden"));
  write(root / "steamapps" / "common" / "Orbital Garden" / "orbital-garden", "#!/bin/sh\n");
  write(second / "steamapps" / "appmanifest_620.acf", app_manifest("620", "Lantern Road", "Lantern Road"));
  write(second / "steamapps" / "common" / "Lantern Road" / "LanternRoad.exe", "MZ");
  const fs::path pfx = second / "steamapps" / "compatdata" / "620" / "pfx";
  fs::create_directories(pfx / "dosdevices");
  fs::create_directory_symlink("../drive_c", pfx / "dosdevices" / "c:", ec);
  write(pfx / "drive_c" / "users" / "steamuser" / "Documents" / "My Games" / "Lantern Road" / "slot1.sav",
        "lantern road, chapter 1");
}

std::string source_name(records::LibrarySource source) {
  const std::string quoted = json::to_text(source);
  return quoted.substr(1, quoted.size() - 2);
}

// The backend's identity of a game, which every copy of it shares: here the
// scanned title's letters and digits, lowercase ("Orbital Garden" from Steam
// and from itch are one game).
std::string identity_of(const DevRequest& r, std::string_view title) {
  std::string name;
  for (const char ch : title)
    if (std::isalnum(static_cast<unsigned char>(ch)))
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return seed_uuid(r.seed, "game-identity", fnv1a64(name)).to_string();
}

save_sync::ExternalGame external_game(DevRequest& r, records::LibrarySource source, std::string external_id,
                                      std::string title) {
  save_sync::ExternalGame game;
  const std::string key = source_name(source) + ":" + external_id;
  game.id = seed_uuid(r.seed, "external-game", fnv1a64(key)).to_string();
  game.identity_id = identity_of(r, title);
  game.source = source;
  game.external_id = std::move(external_id);
  game.title = std::move(title);
  return game;
}

// The games the backend knows of every user from the start.
// Two games another device of a seeded user's synced; an account made on its
// first sign-in has synced none.
std::vector<save_sync::ExternalGame> seeded_games(DevRequest& r) {
  if (!dev_seeded_user(*r.user)) return {};
  return {external_game(r, records::LibrarySource::Steam, "70", "Half-Life"),
          external_game(r, records::LibrarySource::Epic, "4fe75bbc5a674f4f9b356b5c90567da5", "Sample Game")};
}

json::Value& user_games(DevRequest& r) {
  json::Value& part = r.service.section("external_library")[r.user->user_id];
  if (!part.is_object()) part = json::Value(json::Object{});
  return part;
}

// The ids of the games the user removed from their library, each once.
json::Value& removed_games(DevRequest& r) {
  json::Value& part = r.service.section("external_removed")[r.user->user_id];
  if (!part.is_array()) part = json::Value(json::Array{});
  return part;
}

bool was_removed(DevRequest& r, const std::string& id) {
  for (const auto& gone : removed_games(r).as_array())
    if (gone.is_string() && gone.as_string() == id) return true;
  return false;
}

// What the backend keeps of a game across the device's syncs: the user's
// title and the play time.
void keep_backend_fields(json::Value& games, const std::string& key, save_sync::ExternalGame& game) {
  const json::Value* stored = games.find(key);
  if (!stored) return;
  auto kept = json::from_value<save_sync::ExternalGame>(*stored);
  if (!kept.ok()) return;
  game.custom_title = kept->custom_title;
  if (kept->custom_title) game.title = *kept->custom_title;
  game.playtime_seconds = kept->playtime_seconds;
  game.last_played_at = kept->last_played_at;
}

// The pictures the backend found for a game, at the service's own address
// (the one the client used), so a stored game follows the service's port.
void add_media(DevRequest& r, save_sync::ExternalGame& game) {
  const std::string base = fmt::format("{}/media/external/{}/", r.origin, game.id);
  game.cover_url = base + "cover.png";
  game.hero_url = base + "hero.png";
  game.screenshot_urls = {base + "shot-1.png", base + "shot-2.png"};
}

// What the backend knows of how a game's saves move between machines: the
// games other launchers and emulators list have been checked by their
// players; one added by hand or found on the disk is not known yet.
void add_portability(save_sync::ExternalGame& game) {
  if (game.source != records::LibrarySource::Manual) game.portability = "verified";
}

FakeReply library_answer(DevRequest& r) {
  save_sync::SyncResponse answer;
  answer.games = seeded_games(r);
  for (const auto& [key, value] : user_games(r).as_object()) {
    auto game = json::from_value<save_sync::ExternalGame>(value);
    if (!game.ok()) continue;
    bool seeded = false;
    for (auto& known : answer.games)
      if (known.source == game->source && known.external_id == game->external_id) {
        known = *game;
        seeded = true;
      }
    if (!seeded) answer.games.push_back(std::move(*game));
  }
  std::erase_if(answer.games, [&](const save_sync::ExternalGame& g) { return was_removed(r, g.id); });
  for (auto& game : answer.games) {
    add_media(r, game);
    add_portability(game);
  }
  for (const auto& gone : removed_games(r).as_array())
    if (gone.is_string()) answer.removed.push_back(gone.as_string());
  return dev_json(200, json::to_text(answer));
}

// The user's games as the library answers them, found by id.
std::optional<save_sync::ExternalGame> library_game(DevRequest& r, const std::string& id) {
  auto answer = json::from_text<save_sync::SyncResponse>(library_answer(r).body);
  if (!answer.ok()) return std::nullopt;
  for (auto& game : answer->games)
    if (game.id == id) return std::move(game);
  return std::nullopt;
}

// The body of a rename: a title, or null to go back to the scanned one.
struct RenameBody {
  std::optional<std::string> title;
};

constexpr auto json_describe(json::Of<RenameBody>) {
  using R = RenameBody;
  return json::record<R>("RenameBody", json::optional("title", &R::title));
}

}  // namespace

fs::path dev_wine_prefix(const DevService& service) { return service.state_dir() / "wine-prefix"; }
fs::path dev_data_home(const DevService& service) { return service.state_dir() / "data"; }
fs::path dev_emulator_root(const DevService& service) {
  return dev_wine_prefix(service) / "drive_c" / "users" / "demo" / "AppData" / "Roaming" / "RetroArch";
}
fs::path dev_rom_folder(const DevService& service) {
  return dev_wine_prefix(service) / "drive_c" / "users" / "demo" / "ROMs";
}

namespace {

// The first seeded user's first two owned games as played on this machine:
// folders named like the games under Saved Games, which the save-folder
// search proposes. The first holds a save that differs from the cloud's, so
// the first backup after its confirmation meets a conflict; the second has
// no cloud save yet, so its confirmation leads to its first backup. Made
// with the prefix.
void seed_played_save(const DevService& s) {
  const fs::path prefix = dev_wine_prefix(s);
  const auto users = s.users();
  if (users.empty()) return;
  const auto owned = owned_game_numbers(s.seed(), users.front());
  auto folder_of = [&](std::size_t at) {
    std::string name;
    for (const char ch : seed_game(s.seed(), owned.at(at), "").title)
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ') name += ch;
    return prefix / "drive_c" / "users" / "demo" / "Saved Games" / name;
  };
  std::error_code ec;
  if (!owned.empty() && !fs::exists(folder_of(0), ec)) {
    write(folder_of(0) / "slot1.sav", "played here, chapter 3");
    write(folder_of(0) / "settings.ini", "volume=4\n");
  }
  if (owned.size() > 1 && !fs::exists(folder_of(1), ec)) write(folder_of(1) / "profile.sav", "first save, level 2");
}

}  // namespace

void add_launchers_endpoints(DevService& s) {
  const bool fresh = !fs::exists(dev_wine_prefix(s) / "drive_c");
  make_wine_prefix(dev_wine_prefix(s));
  make_native_steam(dev_data_home(s), s.state_dir() / "steam-library");
  if (fresh) seed_played_save(s);
  s.add("PUT", "/api/library/external/sync", [](DevRequest& r) {
    auto request = dev_read_body<save_sync::SyncRequest>(r);
    if (!request) return dev_error(400, "invalid_body");
    json::Value& games = user_games(r);
    // The device's name, which the cloud saves' machine list shows.
    if (!request->device_address.empty() && !request->device_label.empty())
      r.service.section("device_labels")[request->device_address] = json::Value(request->device_label);
    for (const auto& sent : request->games) {
      auto game = external_game(r, sent.source, sent.external_id, sent.title);
      keep_backend_fields(games, source_name(sent.source) + ":" + sent.external_id, game);
      game.scanned_title = sent.title;
      game.emulator_kind = sent.emulator_kind;
      game.emulator_key = sent.emulator_key;
      game.system = sent.system;
      game.rom_file = sent.rom_file;
      save_sync::ExternalGameInstall install;
      install.user_device_id = request->device_address;
      install.device_id = request->device_address;
      install.installed = true;
      install.last_seen_at = dev_now_text();
      install.launch = sent.launch;
      install.install_template = sent.install_template;
      install.save_template = sent.save_template;
      game.installs.push_back(std::move(install));
      games[source_name(sent.source) + ":" + sent.external_id] = json::build_value(game);
    }
    r.service.save();
    return library_answer(r);
  });
  s.add("GET", "/api/library/external", [](DevRequest& r) { return library_answer(r); });
  // The pictures of the games above, open like a CDN's.
  s.add(
      "GET", "/media/external/{}/{}",
      [](DevRequest& r) {
        const std::string& file = r.params.at(1);
        const std::string_view kind = std::string_view(file).substr(0, file.rfind(".png"));
        auto picture = file.ends_with(".png") ? external_picture_png(r.seed, r.params.at(0), kind) : std::nullopt;
        if (!picture) return dev_error(404, "not_found");
        FakeReply reply = FakeReply::text(200, std::move(*picture), "image/png");
        reply.with_header("Cache-Control", "max-age=86400");
        return reply;
      },
      DevAccess::Open);
  // The discovery ranking: the seeded choice per executable name, else no
  // preference. In the section "discovery": "rank_busy" true answers 429;
  // "rank_choices" (executable name to option id) adds to the seeded
  // choices; "rank_faults" is a list whose first element each request takes
  // off and answers instead: "offline" resets the connection, "ok" answers
  // as usual, {"status":N,"body":{...}} answers that. The client's own
  // resend of a reset request (same body) is reset too.
  s.add("POST", "/api/library/external/candidates/rank", [](DevRequest& r) {
    json::Value& section = r.service.section("discovery");
    if (const json::Value* busy = section.find("rank_busy"); busy && busy->is_bool() && busy->as_bool())
      return dev_json(429, R"({"error":"rate_limited","retry_after_seconds":120})");
    if (const json::Value* reset = section.find("rank_reset_body"); reset && reset->is_string()) {
      if (reset->as_string() == r.http.body) return FakeReply::reset();
      section.as_object().erase("rank_reset_body");
    }
    if (const json::Value* faults = section.find("rank_faults");
        faults && faults->is_array() && !faults->as_array().empty()) {
      auto& list = section["rank_faults"].as_array();
      const json::Value fault = list.front();
      list.erase(list.begin());
      r.service.save();
      if (fault.is_string() && fault.as_string() == "offline") {
        section["rank_reset_body"] = json::Value(r.http.body);
        return FakeReply::reset();
      }
      if (const json::Value* status = fault.find("status");
          status && status->is_number() && status->as_number().type == json::Number::Type::U64) {
        const json::Value* body = fault.find("body");
        return dev_json(static_cast<unsigned>(status->as_number().u), body ? json::to_text(*body) : "{}");
      }
    }
    auto body = json::parse(r.http.body);
    if (!body.ok() || !body->is_object() || !body->find("candidates") || !body->find("candidates")->is_array())
      return dev_error(400, "invalid_body");
    std::map<std::string, std::string> choices{{"HollowTide-Win64-Shipping.exe", "grandparent"},
                                               {"LumenDrift.exe", "exe_dir"}};
    if (const json::Value* added = section.find("rank_choices"); added && added->is_object())
      for (const auto& [exe, option] : added->as_object())
        if (option.is_string()) choices[exe] = option.as_string();
    json::Array answered;
    for (const auto& c : body->find("candidates")->as_array()) {
      const json::Value* id = c.find("candidate_id");
      const json::Value* exe = c.find("exe_name");
      if (!id || !id->is_string()) continue;
      json::Object entry;
      entry["candidate_id"] = id->as_string();
      auto choice = exe && exe->is_string() ? choices.find(exe->as_string()) : choices.end();
      entry["root_option_id"] = choice != choices.end() ? json::Value(choice->second) : json::Value(nullptr);
      answered.push_back(json::Value(std::move(entry)));
    }
    json::Object answer;
    answer["candidates"] = json::Value(std::move(answered));
    return dev_json(200, json::to_text(json::Value(std::move(answer))));
  });
  // A rename keeps the user's title over the scanned one; null drops it.
  s.add("PATCH", "/api/library/external/{}", [](DevRequest& r) {
    auto body = dev_read_body<RenameBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    auto game = library_game(r, r.params.at(0));
    if (!game) return dev_error(404, "external_game_not_found");
    if (!game->scanned_title) game->scanned_title = game->title;
    game->custom_title = body->title;
    game->title = body->title ? *body->title : *game->scanned_title;
    user_games(r)[source_name(game->source) + ":" + game->external_id] = json::build_value(*game);
    r.service.save();
    return dev_json(200, json::to_text(*game));
  });
  // Removing a game takes it out of every later answer, listed as removed.
  s.add("DELETE", "/api/library/external/{}", [](DevRequest& r) {
    const std::string id = r.params.at(0);
    auto game = library_game(r, id);
    if (!game) return dev_error(404, "external_game_not_found");
    user_games(r).as_object().erase(source_name(game->source) + ":" + game->external_id);
    removed_games(r).as_array().push_back(json::Value(id));
    r.service.save();
    return dev_json(200, "{}");
  });
  // A play session of a game of the user's external library adds to its
  // play time; a repeated op_id is counted once.
  s.add("POST", "/api/library/external/{}/playtime", [](DevRequest& r) {
    auto body = dev_read_body<save_sync::PlaytimeReportBody>(r);
    if (!body || body->op_id.empty()) return dev_error(400, "invalid_body");
    auto answer = json::from_text<save_sync::SyncResponse>(library_answer(r).body);
    if (!answer.ok()) return dev_error(500, "internal");
    json::Value& sessions = r.service.section("external_playtime");
    for (auto& game : answer->games) {
      if (game.id != r.params.at(0)) continue;
      json::Value& mine = sessions[r.user->user_id + "/" + game.id];
      if (!mine.is_object()) mine = json::Value(json::Object{});
      if (!mine.find(body->op_id)) mine[body->op_id] = json::Value(static_cast<unsigned long long>(body->seconds));
      long long total = 0;
      for (const auto& [op, secs] : mine.as_object()) total += static_cast<long long>(secs.as_number().as_f64());
      game.playtime_seconds = total;
      game.last_played_at = body->ended_at;
      user_games(r)[source_name(game.source) + ":" + game.external_id] = json::build_value(game);
      r.service.save();
      return dev_json(200, json::to_text(game));
    }
    return dev_error(404, "external_game_not_found");
  });
}

}  // namespace pq::testing
