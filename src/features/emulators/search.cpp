/*
 * Finds the program that starts an emulator, as a file or a Flatpak app id, and remembers it per
 * slug. find_emulator_executable takes the first hit, going from the user's choice through the
 * cache, the roots, PATH and the program folders to the Flatpak listing. ExecutableCache checks an
 * entry again before handing it out and guards locations and listing with separate locks. Code
 * that changes where an emulator can be found must call invalidate_emulator_cache, because a
 * cached location that is still valid ends the search early.
 */
#include "emulators/search.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/text.hpp"
#include "emulators/walk.hpp"

// POSIX leaves this declaration to the program; the spawned process receives this environment.
extern char** environ;

namespace pq::emulators {

namespace fs = std::filesystem;

// Reduces a name to lower case ASCII letters and digits so that spacing and punctuation don't
// matter: "PPSSPP Gold" gives "ppssppgold". A name without such characters gives an empty string,
// which callers must test for before using it in a substring search.
std::string alnum_lower(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

// Compares a file name with a pattern in which * stands for any run of characters, ignoring ASCII
// case. The text before the first star must start the name, the middle pieces must follow in
// order, and the last must end it: "emu*x64*.exe" fits "Emu-1.2-x64-qt.exe".
bool matches_program_pattern(std::string_view pattern_in, std::string_view name_in) {
  const std::string pattern = to_lower_ascii(pattern_in);
  const std::string name = to_lower_ascii(name_in);
  if (pattern.find('*') == std::string::npos) return pattern == name;
  std::vector<std::string_view> pieces = split(pattern, '*');
  std::string_view rest = name;
  const std::string_view first = pieces.front();
  if (!first.empty()) {
    if (!rest.starts_with(first)) return false;
    rest.remove_prefix(first.size());
  }
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    const auto at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  const std::string_view last = pieces.back();
  // The last piece is compared with what the earlier ones left over, so "ab*b" doesn't match "ab".
  return last.empty() || (last.size() <= rest.size() && rest.ends_with(last));
}

namespace {

std::vector<fs::path> folders_of_path_variable(const std::optional<std::string>& path_variable) {
  std::vector<fs::path> out;
  if (!path_variable) return out;
  for (auto part : split(*path_variable, ':'))
    if (!part.empty()) out.emplace_back(std::string(part));
  return out;
}

bool location_still_valid(ExecutableCache& cache, const ExecutableLocation& location) {
  if (const auto* file = std::get_if<fs::path>(&location)) return is_existing_file(*file);
  const auto apps = cache.flatpak_apps();
  const auto& id = std::get<FlatpakApp>(location).id;
  return std::find(apps.begin(), apps.end(), id) != apps.end();
}

}  // namespace

std::optional<ExecutableLocation> ExecutableCache::lookup(std::string_view slug) {
  std::optional<ExecutableLocation> found;
  {
    std::lock_guard lock(cache_mutex_);
    auto at = cache_.find(slug);
    if (at == cache_.end()) return std::nullopt;
    found = at->second;
  }
  // Validated outside the lock: the Flatpak listing may take its time.
  if (location_still_valid(*this, *found)) return found;
  std::lock_guard lock(cache_mutex_);
  // Another thread may have stored a new location during the check, so the entry goes only if it
  // is still the one that failed.
  if (auto at = cache_.find(slug); at != cache_.end() && at->second == *found) cache_.erase(at);
  return std::nullopt;
}

void ExecutableCache::store(const std::string& slug, const ExecutableLocation& location) {
  std::lock_guard lock(cache_mutex_);
  cache_.insert_or_assign(slug, location);
}

void ExecutableCache::invalidate(std::string_view slug) {
  {
    std::lock_guard lock(cache_mutex_);
    if (auto at = cache_.find(slug); at != cache_.end()) cache_.erase(at);
  }
  std::lock_guard lock(list_mutex_);
  flatpak_.reset();
  // Tells a listing that is already running that its result is out of date.
  ++flatpak_generation_;
}

// Runs the listing without holding the lock, so other callers aren't held up by the process. Two
// callers may therefore both run it, and the first to finish fills the cache.
std::vector<std::string> ExecutableCache::flatpak_apps() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(list_mutex_);
    if (flatpak_) return *flatpak_;
    generation = flatpak_generation_;
  }
  const char* path = std::getenv("PATH");
  auto apps = list_flatpak_apps(path ? std::optional<std::string>(path) : std::nullopt, flatpak_timeout);
  std::lock_guard lock(list_mutex_);
  // If the generation was 4 at the start and an invalidation made it 5, the caller still gets its
  // list, but it is not kept for others.
  if (!flatpak_ && generation == flatpak_generation_) flatpak_ = apps;
  return apps;
}

void invalidate_emulator_cache(const EmulatorFiles& files, std::string_view slug) {
  if (files.state) files.state->executables().invalidate(slug);
}

SearchPlaces default_search_places(const platform::WindowsEnvironment& env) {
  SearchPlaces places;
  if (const char* path = std::getenv("PATH")) places.path_variable = path;
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)"})
    if (auto value = env.variable(name))
      if (auto host = env.to_host_path(*value)) places.program_folders.push_back(*host);
  if (auto programs = env.known_folder_path(platform::KnownFolder::UserProgramFiles))
    places.program_folders.push_back(*programs);
  return places;
}

// Turns a path into a file that can be started. For a .app bundle that is the first non-folder by
// name in Contents/MacOS, and a bundle without one gives nothing. Any other path must be an
// existing file.
std::optional<fs::path> resolve_app_bundle(const fs::path& path) {
  const auto ext = path.extension().string();
  if (to_lower_ascii(ext) == ".app") {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(path / "Contents" / "MacOS", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!fs::is_directory(it->path(), e2)) files.push_back(it->path());
    }
    if (files.empty()) return std::nullopt;
    std::sort(files.begin(), files.end());
    return files.front();
  }
  if (is_existing_file(path)) return path;
  return std::nullopt;
}

std::optional<fs::path> find_executable_in_folder(const std::vector<std::string>& patterns, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  auto try_entry = [&](const fs::path& entry) -> std::optional<fs::path> {
    const std::string name = entry.filename().string();
    for (const auto& pattern : patterns)
      if (matches_program_pattern(pattern, name)) return resolve_app_bundle(entry);
    return std::nullopt;
  };
  // The folder may itself be a .app bundle, so it is tried before its contents.
  if (auto hit = try_entry(folder)) return hit;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Entries at depth 1 are still tested but not entered: folder/bin/emu is found, folder/a/b/emu
    // is not. This bounds the search in large folders.
    if (it.depth() >= 1) it.disable_recursion_pending();
    if (auto hit = try_entry(it->path())) return hit;
  }
  return std::nullopt;
}

// Runs the first flatpak program found in the given PATH and returns the app ids it prints. A
// missing program, a failed start or a timeout gives an empty list.
std::vector<std::string> list_flatpak_apps(const std::optional<std::string>& path_variable,
                                           std::chrono::milliseconds timeout) {
  std::optional<fs::path> program;
  for (const auto& folder : folders_of_path_variable(path_variable))
    if (is_existing_file(folder / "flatpak")) {
      program = folder / "flatpak";
      break;
    }
  if (!program) return {};
  int fds[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the copy made by dup2 as its standard
  // output stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child leads its own process group, so the kill below also reaches processes it has
  // started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const std::string exe = program->string();
  std::vector<std::string> args{"flatpak", "list", "--app", "--columns=application"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent holds a write end open, the read loop would never see the end of the output.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return {};
  }
  std::string out;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is computed afresh on each pass, so interrupted calls don't extend the
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Takes only what still fits under the cap: with 100 bytes of room and 4096 read, 100 are
    // kept.
    out.append(buf, static_cast<std::size_t>(std::min<std::size_t>(
                        static_cast<std::size_t>(n), kFlatpakOutputCap - std::min(out.size(), kFlatpakOutputCap))));
    if (out.size() >= kFlatpakOutputCap) break;
  }
  close(fds[0]);
  // Without the kill, the wait below could last as long as the child keeps running. The negative
  // pid addresses the whole group.
  if (timed_out || out.size() >= kFlatpakOutputCap) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output cut off by the deadline may lack apps, so it is dropped whole.
  if (timed_out) return {};
  std::vector<std::string> ids;
  const std::string text = utf8_lossy(out);
  for (auto line : split(text, '\n')) {
    auto trimmed = trim_ascii(line);
    if (!trimmed.empty()) ids.emplace_back(trimmed);
  }
  return ids;
}

std::optional<ExecutableLocation> find_emulator_executable(ExecutableCache& cache, const SearchPlaces& places,
                                                           const Emulator& emulator, const std::vector<fs::path>& roots,
                                                           const std::vector<EmulatorExecutable>& chosen) {
  // The user's choice comes before the cache and is not stored there. If its path no longer leads
  // to a file, the search goes on as if nothing had been chosen.
  for (const auto& c : chosen) {
    if (c.slug != emulator.slug) continue;
    if (auto resolved = resolve_app_bundle(fs::path(c.path))) return ExecutableLocation{*resolved};
    break;
  }
  if (auto cached = cache.lookup(emulator.slug)) return cached;
  std::optional<ExecutableLocation> found;
  for (const auto& root : roots)
    if (auto hit = find_executable_in_folder(emulator.executables, root)) {
      found = *hit;
      break;
    }
  if (!found) {
    std::vector<std::string> plain;
    for (const auto& p : emulator.executables) {
      const std::string lower = to_lower_ascii(p);
      // PATH is probed by exact file name, so wildcard patterns and .exe or .app names are left
      // out.
      if (p.find('*') == std::string::npos && !lower.ends_with(".exe") && !lower.ends_with(".app")) plain.push_back(p);
    }
    for (const auto& folder : folders_of_path_variable(places.path_variable)) {
      for (const auto& p : plain)
        if (is_existing_file(folder / p)) {
          found = folder / p;
          break;
        }
      if (found) break;
    }
  }
  if (!found) {
    const std::string slug = alnum_lower(emulator.slug);
    const std::string label = alnum_lower(emulator.label);
    for (const auto& base : places.program_folders) {
      std::error_code ec;
      for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // Symbolic links are passed over, so only real folders in the program folder are searched.
        if (it->is_symlink(e2) || !it->is_directory(e2)) continue;
        const std::string name = alnum_lower(it->path().filename().string());
        const bool named = (!slug.empty() && name.find(slug) != std::string::npos) ||
                           (!label.empty() && name.find(label) != std::string::npos);
        // Only folders named after the emulator are opened: "Dolphin-x64" becomes "dolphinx64" and
        // contains "dolphin". This spares a search through each installed program.
        if (!named) continue;
        if (auto hit = find_executable_in_folder(emulator.executables, it->path())) {
          found = *hit;
          break;
        }
      }
      if (found) break;
    }
  }
  // Comes last because the listing may have to start a process.
  if (!found && emulator.flatpak_id) {
    const auto apps = cache.flatpak_apps();
    if (std::find(apps.begin(), apps.end(), *emulator.flatpak_id) != apps.end())
      found = FlatpakApp{*emulator.flatpak_id};
  }
  // Only hits are stored, so an emulator that wasn't found is searched for again on the next call.
  if (found) cache.store(emulator.slug, *found);
  return found;
}

}  // namespace pq::emulators
