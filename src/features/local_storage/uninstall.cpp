/*
 * Decides how an installed game can be removed and carries out the parts that run on this machine.
 * plan_uninstall() tries the source's own way, then the uninstall entries read from the registry,
 * then an uninstaller in the game folder, and last plain deletion if may_delete() allows it.
 * Starting a program, deleting, and watching for the folder to vanish are separate calls; planning
 * changes nothing on disk. Paths are compared through comparison_form(), so both sides of a
 * comparison must go through it.
 */
#include "local_storage/uninstall.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <set>

#include "core/outside_files.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "game_folders/path_keys.hpp"
#include "local_storage/walk.hpp"
#include "platform/game_processes.hpp"
#include "platform/spawn.hpp"
#include "runtime/runtime.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;
using records::LibrarySource;

namespace {

std::string comparison_form(const fs::path& path) { return game_folders::path_key_text(path); }

// An empty folder (the root's comparison form) contains nothing here.
bool lies_in(std::string_view inner, std::string_view outer) { return !outer.empty() && key_lies_in(inner, outer); }

}  // namespace

UninstallPlaces UninstallPlaces::of_this_machine(const platform::WindowsEnvironment& env) {
  UninstallPlaces places;
  // An unset or empty HOME adds nothing. The profile folder of the Windows environment is added
  // beside it, as the two may differ.
  if (const char* home = std::getenv("HOME"); home && *home) places.profile_folders.emplace_back(home);
  if (auto profile = env.known_folder_path(platform::KnownFolder::Profile)) places.profile_folders.push_back(*profile);
  return places;
}

// ---- registry ----

namespace {

// A missing value and a blank one both come back as an empty string.
std::string trimmed_text(const platform::RegistryKey& key, std::string_view name) {
  auto text = key.text(name);
  return text ? std::string(trim_white_space(*text)) : std::string();
}

std::optional<std::string> install_location_of(const platform::RegistryKey& key) {
  auto text = key.text("InstallLocation");
  if (!text) return std::nullopt;
  std::string_view t = trim_white_space(*text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  // A blank location becomes none, so that it is never compared as a path. A value such as
  // "C:/Games/Foo" in quotes comes out as C:\Games\Foo without them.
  if (t.empty()) return std::nullopt;
  std::string out(t);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

void read_key(const platform::RegistryView& registry, platform::RegistryRoot root, platform::RegistryBitness bitness,
              std::vector<UninstallEntry>& out) {
  auto key = registry.open(root, kUninstallKey, bitness);
  // A view without the uninstall key adds nothing, and a subkey that cannot be opened is passed
  // over, so the result may be incomplete but is never an error.
  if (!key) return;
  for (const auto& name : key->subkey_names()) {
    auto sub = key->open(name);
    if (!sub) continue;
    out.push_back(UninstallEntry{trimmed_text(*sub, "DisplayName"), trimmed_text(*sub, "Publisher"),
                                 trimmed_text(*sub, "UninstallString"), install_location_of(*sub)});
  }
}

}  // namespace

std::vector<UninstallEntry> read_uninstall_entries(const platform::WindowsEnvironment& env, bool current_user) {
  using platform::RegistryBitness;
  using platform::RegistryRoot;
  std::vector<UninstallEntry> out;
  // The order counts: registry_plan() takes the first match in each of its searches, so
  // machine-wide entries win over those of the current user.
  read_key(env.registry(), RegistryRoot::LocalMachine, RegistryBitness::View32, out);
  read_key(env.registry(), RegistryRoot::LocalMachine, RegistryBitness::View64, out);
  if (current_user) read_key(env.registry(), RegistryRoot::CurrentUser, RegistryBitness::View64, out);
  return out;
}

fs::path host_path_of(const platform::WindowsEnvironment& env, std::string_view text) {
  // Text with no host equivalent is used as a path unchanged, so callers get a path in either
  // case.
  if (auto host = env.to_host_path(text)) return *host;
  return fs::path(std::string(text));
}

// ---- splitting ----

UninstallCommand split_uninstall_command(std::string_view command) {
  std::string_view c = trim_white_space(command);
  if (c.starts_with('"')) {
    std::string_view rest = c.substr(1);
    auto close = rest.find('"');
    if (close == std::string_view::npos) return {std::string(rest), {}};
    return {std::string(rest.substr(0, close)), std::string(trim_white_space(rest.substr(close + 1)))};
  }
  const std::string lower = to_lower_ascii(c);
  if (auto at = lower.find(".exe"); at != std::string::npos)
    return {std::string(c.substr(0, at + 4)), std::string(trim_white_space(c.substr(at + 4)))};
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < c.size()) {
    // With no ".exe" the program ends at the first white space, which may be a character of
    // several bytes; hence the decoding. A byte that is not valid UTF-8 is stepped over alone and
    // stays part of the program.
    std::size_t len = detail::utf8_sequence_at(c, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (is_white_space(cp)) return {std::string(c.substr(0, i)), std::string(trim_white_space(c.substr(i + len)))};
    i += len;
  }
  return {std::string(c), {}};
}

// Splits as Windows programs usually do, where backslashes are special only in front of a quote.
// Text in quotes may hold blanks, and an unclosed quote runs to the end.
std::vector<std::string> split_windows_arguments(std::string_view tail) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (true) {
    while (i < tail.size() && blank(tail[i])) ++i;
    if (i >= tail.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < tail.size() && (quoted || !blank(tail[i]))) {
      if (tail[i] == '\\') {
        std::size_t n = 0;
        while (i < tail.size() && tail[i] == '\\') ++n, ++i;
        if (i < tail.size() && tail[i] == '"') {
          // Each pair of backslashes before a quote gives one backslash; an odd one left over
          // makes the quote literal. Thus \" gives a plain quote, while \\" gives one backslash
          // and a quote that opens or closes.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
          // An even run leaves the quote to the branch below.
        } else {
          // Not followed by a quote, the backslashes are kept in full, so C:\Games\Foo needs no
          // doubling.
          arg.append(n, '\\');
        }
        continue;
      }
      if (tail[i] == '"') {
        // A doubled quote inside quoted text stands for one quote, and the quoted part goes on.
        if (quoted && i + 1 < tail.size() && tail[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        // The quote itself adds no character. An argument written as "" therefore reaches the push
        // below as an empty string and is not lost.
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(tail[i]);
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// ---- the plan ----

namespace {

// Closes only the plain-deletion fallback; a registry entry or an uninstaller in the folder can
// still give a plan for most of these sources. A source added to the enumeration falls under
// default and becomes deletable unless it is listed here.
bool deletable_source(LibrarySource s) {
  switch (s) {
    case LibrarySource::Minecraft:
    case LibrarySource::Curseforge:
    case LibrarySource::Hytale:
    case LibrarySource::Emulator:
    case LibrarySource::Pylora:
      return false;
    default:
      return true;
  }
}

std::optional<UninstallPlan> registry_plan(const std::string& p, const std::vector<UninstallEntry>& entries,
                                           const platform::WindowsEnvironment& env) {
  const UninstallEntry* match = nullptr;
  // The exact install location is searched through all entries before the weaker sign below is
  // tried, so an entry further down with the right location beats an earlier one whose program
  // merely lies in the folder.
  for (const auto& e : entries)
    if (e.install_location && comparison_form(host_path_of(env, *e.install_location)) == p) {
      match = &e;
      break;
    }
  if (!match && !p.empty())
    for (const auto& e : entries) {
      const std::string program = split_uninstall_command(e.uninstall_string).program;
      // For entries with a missing or different location: an uninstaller that lies inside the game
      // folder is taken to belong to the game.
      if (!program.empty() && lies_in(comparison_form(host_path_of(env, program)), p)) {
        match = &e;
        break;
      }
    }
  // An entry found without a command ends the registry rule: no other entry
  // is tried.
  if (match && !trim_white_space(match->uninstall_string).empty())
    return UninstallPlan{UninstallKind::Registry, match->uninstall_string};
  return std::nullopt;
}

std::optional<UninstallPlan> folder_plan(const fs::path& install) {
  std::error_code ec;
  fs::directory_iterator it(install, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing error ends the search, but uninstallers found up to then still count.
    if (ec) break;
    const std::string name = to_lower_ascii(it->path().filename().string());
    // Matches names such as "unins000.exe" and "Uninstall.exe", in any letter case.
    if (!name.starts_with("unins") || !name.ends_with(".exe")) continue;
    std::error_code sec;
    // symlink_status does not follow links, so a link named like an uninstaller is passed over, as
    // is a folder.
    if (fs::symlink_status(it->path(), sec).type() != fs::file_type::regular) continue;
    found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // Directory order is arbitrary; sorting by the path's bytes makes the choice repeatable, with
  // "unins000.exe" ahead of "unins001.exe".
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return UninstallPlan{UninstallKind::Folder, found.front().string()};
}

// The last check before a whole folder is offered for deletion; one failed rule is enough to
// refuse.
bool may_delete(const GameFolder& folder, const std::string& p, const std::vector<GameFolder>& all,
                const UninstallPlaces& places) {
  if (!deletable_source(folder.source)) return false;
  const fs::path& install = folder.install_path;
  // The root counts as a component: "/games" has two and is refused, "/data/foo" has three and
  // goes on to the next rules.
  if (std::distance(install.begin(), install.end()) < 3 || !install.has_parent_path()) return false;
  for (const auto& profile : places.profile_folders) {
    const std::string home = comparison_form(profile);
    // Refuses a folder that has a user's profile inside it, since deleting it would take the
    // profile along.
    if (!home.empty() && lies_in(home, p)) return false;
  }
  // These endings name folders that collect many games: "/data/games" is refused,
  // "/data/games/foo" is not.
  for (std::string_view end : {"/steamapps", "/steamapps/common", "/applications", "/games"})
    if (p.ends_with(end)) return false;
  for (const auto& other : all) {
    // Entries with the same size key are treated as the same install and do not block each other.
    // Any other game inside this folder does, because it would be deleted too.
    if (other.size_key == folder.size_key) continue;
    if (lies_in(comparison_form(other.install_path), p)) return false;
  }
  return true;
}

}  // namespace

std::optional<UninstallPlan> plan_uninstall(const GameFolder& folder, const std::vector<GameFolder>& all,
                                            const std::vector<UninstallEntry>& entries,
                                            const platform::WindowsEnvironment& env, const UninstallPlaces& places) {
  const std::string install_text = utf8_lossy(folder.install_path.string());
  if (folder.source == LibrarySource::Pylora) return UninstallPlan{UninstallKind::Pylora, install_text};
  // A Steam game without an external id cannot be addressed by the link, so it goes through the
  // general rules below.
  if (folder.source == LibrarySource::Steam && folder.external_id)
    return UninstallPlan{UninstallKind::Launcher, "steam://uninstall/" + *folder.external_id};
  // From here the order runs from the most specific to the crudest way: registered uninstaller,
  // uninstaller in the folder, deletion. None of them applying gives no plan.
  const std::string p = comparison_form(folder.install_path);
  if (auto plan = registry_plan(p, entries, env)) return plan;
  if (auto plan = folder_plan(folder.install_path)) return plan;
  if (may_delete(folder, p, all, places)) return UninstallPlan{UninstallKind::Delete, install_text};
  return std::nullopt;
}

// ---- starting and deleting ----

Status start_uninstaller(const platform::WindowsEnvironment& env, std::string_view program,
                         std::optional<std::string_view> arguments) {
  const fs::path host = host_path_of(env, program);
  std::vector<std::string> args;
  if (arguments && !arguments->empty()) args = split_windows_arguments(*arguments);
  platform::SpawnOptions options;
  std::error_code ec;
  // Uninstallers often look for files beside themselves, so the program's folder becomes the
  // working folder if it exists. A bare name such as "msiexec.exe" has no parent and leaves the
  // option unset.
  if (host.has_parent_path() && fs::is_directory(host.parent_path(), ec)) options.working_dir = host.parent_path();
  // The native start takes the program as the first argument; the Windows start takes it
  // separately and gets `args` without it.
  std::vector<std::string> argv{host.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = platform::is_windows_program(host) ? platform::start_windows_program(host, args, env.prefix(), options)
                                                  : platform::start_program(host.string(), argv, options);
  // Only a failure to start is reported here. How the uninstaller itself ended is not known to the
  // caller.
  if (!child.ok()) return err("Failed to start the uninstaller: " + child.error());
  // Not waited for: the handle reaps it in the background.
  return {};
}

// Deletes nothing: every call fails with the text that asks for deletion by hand.
Status delete_folder_elevated(const fs::path& folder) {
  (void)folder;
  return err(std::string(kDeleteByHandText));
}

// Both codes are needed, since the system reports a refused removal as EACCES or EPERM depending
// on the cause.
bool is_permission_error(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

namespace {

// `folder` is open at `path`; everything in it is removed but the kept
// folders and the folders on the way to them.
std::error_code delete_keeping(const FolderHandle& folder, const fs::path& path, const std::vector<std::string>& keep) {
  if (std::find(keep.begin(), keep.end(), comparison_form(path)) != keep.end()) return {};
  std::vector<std::pair<std::string, EntryKind>> entries;
  // The names are collected first and removed afterwards, so the listing is not changed while it
  // runs. Skip keeps the walk to the direct entries, and a failed listing returns before anything
  // at this level is removed.
  if (auto listed = walk_folder(folder, [&](const WalkEntry& e) {
        entries.emplace_back(std::string(e.name), e.kind);
        return WalkStep::Skip;
      }))
    return listed;
  for (const auto& [name, kind] : entries) {
    const fs::path entry = path / name;
    const std::string form = comparison_form(entry);
    if (std::find(keep.begin(), keep.end(), form) != keep.end()) continue;
    // With "/g/foo/saves/a" kept, "/g/foo/saves" is on the way and is opened and cleared around
    // "a", while "/g/foo/bin" is removed whole.
    const bool on_the_way =
        std::any_of(keep.begin(), keep.end(), [&](const std::string& k) { return lies_in(k, form); });
    if (on_the_way) {
      // A link on the way to a kept folder stays: what it leads to is
      // outside this folder and is never touched.
      if (kind != EntryKind::Folder) continue;
      // Opened through the parent's handle and not by its full path, so the descent stays tied to
      // the folder that was listed.
      auto inner = folder.open_child(name);
      if (!inner) return inner.error();
      if (auto e = delete_keeping(*inner, entry, keep)) return e;
      continue;
    }
    // The first failure stops the deletion; entries removed before it stay removed.
    if (auto e = remove_entry(folder, name)) return e;
  }
  return {};
}

}  // namespace

std::error_code delete_install_folder(const fs::path& folder, const std::vector<fs::path>& keep) {
  // The folder is reached from its parent, and everything in it through
  // descriptors: nothing is followed out of it, not even a link put in
  // place of one of its folders while the deletion runs.
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  const std::string name = folder.filename().string();
  // "/" and a path with a trailing slash have an empty file name. Without a proper name there is
  // no entry to remove from the parent.
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  auto outer = FolderHandle::open(parent);
  // If even the parent is missing, the folder is already gone, which counts as success.
  if (!outer) return outer.error() == std::errc::no_such_file_or_directory ? std::error_code{} : outer.error();
  // With nothing to keep, the folder itself goes too. Otherwise it stays and is emptied around the
  // kept paths.
  if (keep.empty()) return remove_entry(*outer, name);
  auto inner = outer->open_child(name);
  if (!inner) return inner.error();
  std::vector<std::string> forms;
  for (const auto& k : keep) forms.push_back(comparison_form(k));
  return delete_keeping(*inner, folder, forms);
}

bool confirmed_for_deletion(const GameFolder& folder, const std::vector<ScannedInstall>& scanned) {
  const std::string install = comparison_form(folder.install_path);
  // An empty form stands for the root, which is never confirmed.
  if (install.empty()) return false;
  return std::any_of(scanned.begin(), scanned.end(), [&](const ScannedInstall& s) {
    const std::string root = comparison_form(s.library_root);
    // A scan must have found the same key at the same place, strictly inside its library root. A
    // stale record pointing elsewhere, or at the library root itself, is thus not confirmed.
    return s.key == folder.key && comparison_form(s.install_path) == install && install != root &&
           lies_in(install, root);
  });
}

bool install_folder_is_one_of(const GameFolder& folder, const std::vector<fs::path>& paths) {
  const std::string install = comparison_form(folder.install_path);
  return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return comparison_form(p) == install; });
}

bool running_in_folders(const platform::ProcessTable& processes, const std::vector<fs::path>& folders) {
  std::vector<std::string> forms;
  for (const auto& f : folders)
    if (auto form = comparison_form(f); !form.empty()) forms.push_back(std::move(form));
  // Empty forms were left out above, so a list of roots alone reports nothing as running.
  if (forms.empty()) return false;
  for (const auto& process : processes.snapshot()) {
    if (!process.executable) continue;
    // Under Wine the process is the loader: the game shows in its working
    // folder and in its arguments (on the "Z:" drive).
    std::vector<fs::path> places{*process.executable};
    // For other processes the executable's path alone decides; a mere mention of the folder in
    // their arguments, as with an open file manager, does not count.
    if (platform::is_wine_loader_process(*process.executable)) {
      if (process.working_dir) places.push_back(*process.working_dir);
      for (const auto& argument : process.command_line)
        if (auto host = platform::wine_drive_path_to_unix(argument)) places.push_back(std::move(*host));
    }
    for (const auto& place : places) {
      const std::string form = comparison_form(place);
      for (const auto& f : forms)
        if (lies_in(form, f)) return true;
    }
  }
  return false;
}

// ---- the removal watch ----

rt::Task<bool> watch_install_removal(fs::path folder, RemovalWatchTiming timing, std::function<void()> on_removed) {
  // The steady clock is unaffected by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    // Elapsed time is cut to whole seconds and checked before each sleep, so the watch can outlast
    // the limit: with 60 seconds, 60.9 still counts as 60 and one more interval follows.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed > timing.limit) co_return false;
    co_await rt::sleep_for(timing.interval);
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (!ec && status.type() != fs::file_type::not_found) continue;
    // Called at most once, inside this task and before it returns true; on a timeout it is not
    // called.
    on_removed();
    co_return true;
  }
}

// ---- the installer's name ----

Result<std::optional<std::string>> read_installer_name(const fs::path& app_data) {
  const fs::path file = app_data / kInstallerNameFile;
  // Close-on-exec keeps the descriptor from being inherited by programs started while the file is
  // open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a normal case and gives an empty optional; other failures to open are
    // reported as errors.
    if (errno == ENOENT) return std::optional<std::string>();
    return err(std::generic_category().message(errno));
  }
  std::string bytes;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err(std::generic_category().message(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::string text(trim_white_space(utf8_lossy(bytes)));
  // A file with nothing but white space is treated like a missing one, so a returned name is never
  // empty.
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(text);
}

}  // namespace pq::local_storage
