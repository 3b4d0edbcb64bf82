/*
 * Decides which names and paths downloads may use on disk, and loads and saves their small JSON
 * files. Paths from a manifest go through stays_inside, then manifest_path_key, then
 * names_a_game_file, which expects the key made by the second. Folder functions only build paths,
 * apart from prepare_download_folders, which creates them. Loading tolerates a missing or
 * unreadable file by answering empty, whereas saving returns its error to the caller.
 */
#include "downloads/files.hpp"

#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/try.hpp"

namespace pq::downloads {

namespace fs = std::filesystem;

namespace {
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 3 makes the NUL part of the set; a plain literal would end before it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive needs a letter, so "C:x" is refused and "1:x" is not.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
  return true;
}

namespace {

// No root or drive prefix and no ".." component, with either separator.
bool stays_inside(std::string_view path) {
  if (path.empty()) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  // Walks the components between either separator. "a/../b" is refused at its second part, while
  // "a..b" passes because only a whole component counts. Running while start equals the size also
  // covers the empty part after a trailing separator.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// `key` is the path's manifest_path_key.
bool names_a_game_file(std::string_view path, std::string_view key) {
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  // Lower-cased once because the key is lower-case too; otherwise a different spelling of the
  // reserved names would slip by.
  static const std::string state = to_lower_ascii(kInstallStateFile);
  static const std::string below_state = state + "/";
  static const std::string part = to_lower_ascii(kPartSuffix);
  // A file below a folder of the state file's name would take its place too.
  if (key == state || key.starts_with(below_state)) return false;
  return !key.ends_with(part);
}

// A path for a message: control characters written as \xNN.
std::string shown(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20)
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

}  // namespace

bool is_safe_manifest_path(std::string_view path) {
  return stays_inside(path) && names_a_game_file(path, manifest_path_key(path));
}

// Example: "Bin\.\Game.EXE" and "bin//game.exe" both give "bin/game.exe". A ".." component is kept
// as it is, so the key does not replace the check in stays_inside.
std::string manifest_path_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += part;
    }
    start = end + 1;
  }
  return to_lower_unicode(key);
}

// The map holds views of the caller's texts, which must stay alive during the call.
Status check_manifest_paths(const std::vector<std::string_view>& paths) {
  std::unordered_map<std::string, std::string_view> seen;
  seen.reserve(paths.size());
  for (std::string_view path : paths) {
    if (!stays_inside(path)) return err(fmt::format("manifest path leaves the install folder: {}", shown(path)));
    std::string key = manifest_path_key(path);
    if (!names_a_game_file(path, key))
      return err(fmt::format("manifest path is not allowed in the install folder: {}", shown(path)));
    // A failed insertion leaves the first path in place, so it can be compared and named in the
    // message: "A.txt" followed by "a.txt" fails, "A.txt" twice does not.
    auto [it, added] = seen.emplace(std::move(key), path);
    if (!added && it->second != path)
      return err(fmt::format("manifest paths {} and {} name the same file", shown(it->second), shown(path)));
  }
  return {};
}

fs::path default_library_dir(const fs::path& app_data) { return app_data / "library"; }

Result<fs::path> install_folder(const fs::path& library, std::string_view game_id) {
  if (!is_plain_component(game_id))
    return err("Invalid game id for an install folder: \"" + std::string(game_id) + "\"");
  return library / fs::path(std::string(game_id));
}

Result<fs::path> staging_folder(const fs::path& root, std::string_view job_id) {
  std::string name(job_id);
  // Replaced before the check, so an id such as "c:1" becomes "c_1" and is not taken for a drive.
  for (char& c : name)
    if (c == ':') c = '_';
  if (!is_plain_component(name))
    return err("Invalid download id for a staging folder: \"" + std::string(job_id) + "\"");
  return root / "downloads" / "staging" / fs::path(name);
}

Status prepare_download_folders(const fs::path& app_data) {
  // Folders that already exist are no error, so this can run again at any time.
  std::error_code ec;
  fs::create_directories(app_data / "downloads" / "staging", ec);
  if (ec) return err(ec.message());
  fs::create_directories(app_data / "library", ec);
  if (ec) return err(ec.message());
  return {};
}

fs::path jobs_file(const fs::path& root) { return root / "downloads" / "downloads.json"; }

fs::path install_folders_file(const fs::path& root) { return root / "downloads" / kInstallFoldersFile; }

InstallFolders load_install_folders(const fs::path& root) {
  InstallFolders folders;
  auto text = read_file(install_folders_file(root));
  // A missing file is ordinary and stays unlogged, unlike one that does not parse.
  if (!text.ok()) return folders;
  auto read = json::from_text<std::map<std::string, std::string>>(*text);
  if (!read.ok()) {
    log::error(kLogTarget, "The install folders could not be read ({}); games are looked for in the library folder",
               read.error());
    return folders;
  }
  for (auto& [game_id, text_path] : *read) {
    fs::path folder(text_path);
    // For the id "g1", "/games/g1" is taken, while "/games/g2", the relative "games/g1" and
    // "/games/g1/" (whose last component is empty) are skipped. One bad entry does not cost the
    // others.
    if (!is_plain_component(game_id) || !folder.is_absolute() || folder.filename() != fs::path(game_id)) {
      log::warn(kLogTarget, "The install folder {} recorded for {} is not taken", text_path, game_id);
      continue;
    }
    folders.emplace(game_id, folder.lexically_normal());
  }
  return folders;
}

Status save_install_folders(const fs::path& root, const InstallFolders& folders) {
  std::map<std::string, std::string> out;
  for (const auto& [game_id, folder] : folders) out.emplace(game_id, path_text(folder));
  PQ_TRY(auto text, json::try_to_text(out, json::Writer::Style::Pretty));
  return write_file_atomic(install_folders_file(root), text);
}

JobTable load_persisted_jobs(const fs::path& root) {
  JobTable table;
  const fs::path file = jobs_file(root);
  auto text = read_file(file);
  if (!text.ok()) return table;
  auto jobs = json::from_text<std::vector<PersistedJob>>(*text);
  if (!jobs.ok()) {
    // Keep what the file held: the next save would otherwise replace it.
    fs::path aside = file;
    aside += ".bad";
    std::error_code ec;
    fs::rename(file, aside, ec);
    log::error(kLogTarget, "The download list could not be read ({}); it was kept as {}{}", jobs.error(),
               path_text(aside), ec ? " but could not be moved: " + ec.message() : std::string());
    return table;
  }
  // If an id occurs twice, the later entry wins. The id is copied first because the job itself is
  // moved into the table.
  for (auto& job : *jobs) {
    std::string id = job.id;
    table.insert_or_assign(std::move(id), std::move(job));
  }
  return table;
}

// The ids are not written as keys; loading takes them from the jobs again, so each job's own id
// has to match its key.
Status save_jobs(const fs::path& root, const JobTable& jobs) {
  std::vector<PersistedJob> list;
  list.reserve(jobs.size());
  for (const auto& [id, job] : jobs) list.push_back(job);
  PQ_TRY(auto text, json::try_to_text(list, json::Writer::Style::Pretty));
  return write_file_atomic(jobs_file(root), text);
}

// Missing and malformed files look the same to the caller, and neither is logged.
std::optional<InstallState> read_install_state_file(const fs::path& folder) {
  auto text = read_file(folder / kInstallStateFile);
  if (!text.ok()) return std::nullopt;
  auto state = json::from_text<InstallState>(*text);
  if (!state.ok()) return std::nullopt;
  return std::move(*state);
}

// An empty build id counts as no install state, so callers never receive an empty text.
std::optional<std::string> read_install_state(const fs::path& folder) {
  auto state = read_install_state_file(folder);
  if (!state || state->build_id.empty()) return std::nullopt;
  return std::move(state->build_id);
}

// The folder must already be the game's install folder; the file name is fixed, and
// names_a_game_file keeps manifest files away from it.
Status write_install_state(const fs::path& folder, const InstallState& state) {
  PQ_TRY(auto text, json::try_to_text(state, json::Writer::Style::Pretty));
  return write_file_atomic(folder / kInstallStateFile, text, FileAccess::Shared);
}

}  // namespace pq::downloads
