#include "game_folders/folder_evidence.hpp"

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/outside_files.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "game_folders/game_detection.hpp"
#include "game_folders/path_keys.hpp"
#include "game_folders/pe_reader.hpp"

namespace pq::game_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxChars = 64;
constexpr std::size_t kMaxMarkers = 32;
constexpr std::size_t kMaxMiddleware = 32;
constexpr std::size_t kMaxDevMarkers = 16;
constexpr std::uint64_t kBigAsset = 100'000'000;
constexpr std::uint64_t kMegabyte = 1'000'000;
constexpr std::size_t kMaxAppIdFile = 1024;

std::string cut_chars(std::string_view text, std::size_t chars) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < chars) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++n;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

// Appends a cut text unless it is there already or the list is full.
void add_capped(std::vector<std::string>& list, std::string_view text, std::size_t cap) {
  if (list.size() >= cap) return;
  std::string cut = cut_chars(text, kMaxChars);
  if (std::find(list.begin(), list.end(), cut) == list.end()) list.push_back(std::move(cut));
}

// A folder's entries with the lower-cased names of its files and folders,
// each made once for all the tests below.
struct Named {
  const FolderEntries& entries;
  std::vector<std::string> files;    // file_name_string of each file
  std::vector<std::string> folders;  // and of each folder

  explicit Named(const FolderEntries& e) : entries(e) {
    files.reserve(e.files.size());
    for (const auto& f : e.files) files.push_back(file_name_string(f));
    folders.reserve(e.folders.size());
    for (const auto& f : e.folders) folders.push_back(file_name_string(f));
  }
};

// has_extension of a file by its lower-cased name.
bool name_has_extension(std::string_view name, std::string_view ext) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return equals_ignore_ascii_case(name.substr(dot + 1), ext);
}

bool any_file_named(const Named& e, std::string_view name) {
  return std::find(e.files.begin(), e.files.end(), name) != e.files.end();
}
bool any_folder_named(const Named& e, std::string_view name) {
  return std::find(e.folders.begin(), e.folders.end(), name) != e.folders.end();
}
bool any_file_with_ext(const Named& e, std::string_view ext) {
  return std::any_of(e.files.begin(), e.files.end(), [&](const std::string& f) { return name_has_extension(f, ext); });
}

struct EngineRow {
  std::string_view engine;
  std::string_view marker;
  bool (*holds)(const Named&);
};

const EngineRow kEngineTable[] = {
    {"unity", "unityplayer.dll", [](const Named& e) { return any_file_named(e, "unityplayer.dll"); }},
    {"unity", "gameassembly.dll", [](const Named& e) { return any_file_named(e, "gameassembly.dll"); }},
    {"unreal", "content/paks",
     [](const Named& e) {
       for (std::size_t i = 0; i < e.folders.size(); ++i) {
         const fs::path& f = e.entries.folders[i];
         if (e.folders[i] == "paks" && f.has_parent_path() && file_name_string(f.parent_path()) == "content")
           return true;
       }
       return false;
     }},
    {"unreal", "win64-shipping.exe", [](const Named& e) { return find_unreal_shipping_exe(e.entries).has_value(); }},
    {"godot", ".pck", [](const Named& e) { return find_godot_exe(e.entries.files).has_value(); }},
    {"gamemaker", "data.win", [](const Named& e) { return any_file_named(e, "data.win"); }},
    {"renpy", "renpy", [](const Named& e) { return any_folder_named(e, "renpy"); }},
    {"renpy", "game/*.rpa", [](const Named& e) { return has_ext_in_named_folder(e.entries.files, "rpa", "game"); }},
    {"rpgmaker", "www", [](const Named& e) { return any_folder_named(e, "www"); }},
    {"rpgmaker", ".rgss3a", [](const Named& e) { return any_file_with_ext(e, "rgss3a"); }},
    {"source", "gameinfo.txt", [](const Named& e) { return any_file_named(e, "gameinfo.txt"); }},
    {"idtech", ".pk3", [](const Named& e) { return any_file_with_ext(e, "pk3"); }},
    {"xna", "content/*.xnb", [](const Named& e) { return has_ext_in_named_folder(e.entries.files, "xnb", "content"); }},
    {"love", ".love", [](const Named& e) { return any_file_with_ext(e, "love"); }},
};

struct DevMarker {
  std::string_view marker;
  bool (*holds)(const Named&);
};

const DevMarker kDevMarkers[] = {
    {".uproject", [](const Named& e) { return any_file_with_ext(e, "uproject"); }},
    {"projectsettings",
     [](const Named& e) { return any_folder_named(e, "assets") && any_folder_named(e, "projectsettings"); }},
    {"package.json", [](const Named& e) { return any_file_named(e, "package.json") && !any_folder_named(e, "www"); }},
    {"cargo.toml", [](const Named& e) { return any_file_named(e, "cargo.toml"); }},
    {".sln", [](const Named& e) { return any_file_with_ext(e, "sln"); }},
    {".git", [](const Named& e) { return any_folder_named(e, ".git"); }},
};

// is_installer_file of a file by its lower-cased name.
bool is_installer_name(std::string_view name) {
  if (name_has_extension(name, "msi")) return true;
  if (!name_has_extension(name, "exe")) return false;
  for (std::string_view part : {"unins", "setup", "install", "vcredist", "dxsetup", "redist"})
    if (name.find(part) != std::string_view::npos) return true;
  return false;
}

std::optional<std::string_view> graphics_interface(const std::string& library) {
  if (library == "d3d9.dll") return "d3d9";
  if (library == "d3d11.dll") return "d3d11";
  if (library == "d3d12.dll") return "d3d12";
  if (library == "vulkan-1.dll") return "vulkan";
  if (library == "opengl32.dll") return "opengl";
  if (utf8_length(library) >= 6 && library.starts_with("xinput")) return "xinput";
  return std::nullopt;
}

std::vector<std::string> graphics_imports(const fs::path& exe) {
  std::vector<std::string> out;
  const auto file = pe::FileSource::open(exe);
  if (!file) return out;
  const auto image = pe::read_headers(file);
  if (!image) return out;
  std::vector<std::string> names;
  const pe::Read read = pe::read_import_names(*image, names);
  if (read == pe::Read::Malformed) {
    log::warn("discovery", "pe unreadable exe={}", path_identity_key(exe));
    return out;
  }
  for (const auto& name : names) {
    if (!is_valid_utf8(name)) continue;
    if (auto recorded = graphics_interface(to_lower_unicode(name));
        recorded && std::find(out.begin(), out.end(), *recorded) == out.end())
      out.emplace_back(*recorded);
  }
  return out;
}

std::uint32_t saturate32(std::uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n); }

}  // namespace

bool is_installer_file(const fs::path& path) { return is_installer_name(file_name_string(path)); }

bool is_middleware_file(std::string_view name) {
  if (name.ends_with(".dll"))
    for (std::string_view p : {"steam_api", "galaxy", "eossdk-", "bink", "fmod", "d3dx9_"})
      if (name.starts_with(p)) return true;
  if (name.starts_with("physx")) return true;
  return name == "sdl2.dll" || name == "openal32.dll" || name == "xinput1_3.dll";
}

bool has_ext_in_named_folder(const std::vector<fs::path>& files, std::string_view ext, std::string_view folder_name) {
  return std::any_of(files.begin(), files.end(), [&](const fs::path& f) {
    return has_extension(f, ext) && f.has_parent_path() && file_name_string(f.parent_path()) == folder_name;
  });
}

std::optional<std::string> parse_store_id(std::string_view text) {
  std::size_t i = 0;
  char32_t c = 0;
  auto white_at = [&](std::size_t at, std::size_t& len) {
    len = pq::detail::utf8_sequence_at(text, at, c);
    if (len == 0) {
      len = 1;
      return false;
    }
    return is_white_space(c);
  };
  std::size_t len = 0;
  while (i < text.size() && white_at(i, len)) i += len;
  const std::size_t start = i;
  while (i < text.size() && !white_at(i, len)) i += len;
  const std::string_view word = text.substr(start, i - start);
  if (word.empty() || word.size() > 20) return std::nullopt;
  if (word.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(word);
}

FolderEvidence collect_folder_evidence(const fs::path& root, const fs::path& exe) {
  FolderEvidence ev;
  const FolderEntries entries = collect_folder_entries(root, true);
  const Named named(entries);

  for (const auto& row : kEngineTable) {
    if (!row.holds(named)) continue;
    if (!ev.engine) ev.engine = std::string(row.engine);
    add_capped(ev.markers, row.marker, kMaxMarkers);
  }
  for (const auto& name : named.files)
    if (is_middleware_file(name)) add_capped(ev.middleware, name, kMaxMiddleware);
  ev.graphics_imports = graphics_imports(exe);

  if (auto appid = find_named_file(entries.files, "steam_appid.txt", "steam_appid.txt")) {
    if (auto text = read_outside_file(*appid, kMaxAppIdFile); text.ok() && is_valid_utf8(*text))
      ev.store_ids.steam_appid = parse_store_id(*text);
  }
  for (const auto& name : named.files) {
    if (name.size() < 13 || !name.starts_with("goggame-") || !name.ends_with(".info")) continue;
    if (auto id = parse_store_id(std::string_view(name).substr(8, name.size() - 13))) {
      ev.store_ids.gog_id = std::move(id);
      break;
    }
  }
  ev.store_ids.itch = any_file_named(named, ".itch.toml");

  for (const auto& dev : kDevMarkers)
    if (dev.holds(named)) add_capped(ev.dev_markers, dev.marker, kMaxDevMarkers);

  bool any_installer = false, every_exe_installs = true;
  std::uint64_t exes = 0, total = 0, big = 0;
  // The sizes come in the files' order; a file found elsewhere is looked up.
  auto sized = entries.sizes.begin();
  for (std::size_t i = 0; i < entries.files.size(); ++i) {
    const std::string& name = named.files[i];
    const bool installer = is_installer_name(name);
    any_installer = any_installer || installer;
    if (name_has_extension(name, "exe")) {
      ++exes;
      every_exe_installs = every_exe_installs && installer;
    }
    std::uint64_t size = 0;
    if (sized != entries.sizes.end() && sized->first.native() == entries.files[i].native()) {
      size = sized->second;
      ++sized;
    } else if (const auto it = entries.sizes.find(entries.files[i]); it != entries.sizes.end()) {
      size = it->second;
    }
    total += size;
    if (size >= kBigAsset) big += size;
  }
  ev.installer_only = any_installer && every_exe_installs;
  ev.exe_count = saturate32(exes);
  ev.file_count = saturate32(entries.files.size());
  ev.total_mb = total / kMegabyte;
  ev.big_asset_mb = big / kMegabyte;
  return ev;
}

namespace {

template <class Search>
std::optional<InstalledGame> inspect_with(const fs::path& folder, const platform::WindowsEnvironment* env,
                                          Search search) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  auto detected = detect_game_in_folder(folder, env);
  if (!detected) return std::nullopt;
  const std::string_view title = trim_white_space(detected->name);
  if (title.empty()) return std::nullopt;

  InstalledGame game;
  game.source = records::LibrarySource::Manual;
  game.external_id = path_sha256(folder);
  game.title = std::string(title);
  game.install_folder = folder;
  if (detected->exe)
    game.launch = records::LaunchSpec{records::LaunchKind::Exe, utf8_lossy(detected->exe->native()), {}};
  game.save_candidates = search(game.title);
  if (game.save_candidates.empty())
    if (auto own = inspect_save_folder(folder, "the folder you picked"))
      game.save_candidates.push_back(std::move(*own));
  return game;
}

}  // namespace

std::optional<InstalledGame> inspect_game_folder(const fs::path& folder, const std::vector<SaveSearchRoot>& roots,
                                                 FolderIndexCache& cache, const platform::WindowsEnvironment* env) {
  return inspect_with(
      folder, env, [&](const std::string& title) { return find_save_folder_candidates(title, folder, roots, cache); });
}

std::optional<InstalledGame> inspect_game_folder(const fs::path& folder, const platform::WindowsEnvironment& env,
                                                 FolderIndexCache& cache) {
  return inspect_game_folder(folder, save_search_roots(env), cache, &env);
}

}  // namespace pq::game_folders
