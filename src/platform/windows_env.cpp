/*
 * Reads a Wine prefix and answers questions about it in Windows or host terms. open() fills the
 * registry from two files and the table of 26 drive roots, and later lookups work from these. A
 * folder lookup runs from known_folder() into expand() and variable_at(), which call each other
 * under a depth count, with profile() as the source of %USERPROFILE%. The resulting Windows text
 * becomes a host path in to_host_path(), by way of the drive table and a look at the disk. An
 * unset prefix_ marks the empty environment, for which these lookups give no value.
 */
#include "platform/windows_env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace pq::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view environment_key = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view current_version_key = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr std::string_view profile_list_key = "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Texts under this key usually still contain variables, such as "%USERPROFILE%\Documents", while
// the next key holds expanded ones; known_folder() tries them in this order.
constexpr std::string_view user_shell_folders_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::string_view shell_folders_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string parent_of(std::string_view windows_path) {
  const std::size_t cut = windows_path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? windows_path : windows_path.substr(0, cut));
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Compares whole components, not characters, so "/a/bc" is not within "/a/b". Nothing is resolved
// here: both paths must already be absolute and normalized.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of "a/b/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

// registry() dereferences registry_ without a test, so even the empty environment needs a registry
// object. Copies of an environment share it through the pointer.
WindowsEnvironment::WindowsEnvironment() : registry_(MemoryRegistry::empty()) {}

WindowsEnvironment WindowsEnvironment::open(const fs::path& prefix) {
  WindowsEnvironment env;
  std::error_code ec;
  if (prefix.empty() || !fs::is_directory(prefix / "drive_c", ec)) return env;
  // Drive roots are built from this path, and to_windows_path() compares them with absolute,
  // normalized paths component by component, so the prefix needs that form too.
  const fs::path root = fs::absolute(prefix, ec).lexically_normal();
  // From here on the environment counts as non-empty, even when a registry file fails to load:
  // those results are dropped, and lookups fall back on their built-in defaults.
  env.prefix_ = root;
  (void)env.registry_->load_file(root / "system.reg", RegistryRoot::LocalMachine);
  (void)env.registry_->load_file(root / "user.reg", RegistryRoot::CurrentUser);
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('a' + i);
    fs::path drive;
    if (letter == 'c') {
      drive = root / "drive_c";
    } else {
      const fs::path dosdevices = root / "dosdevices";
      // The braces build a two-character string, "d:" for i = 3; with parentheses the letter would
      // be taken as a repeat count.
      const fs::path link = dosdevices / std::string{letter, ':'};
      if (fs::is_symlink(link, ec)) {
        const fs::path target = fs::read_symlink(link, ec);
        if (ec) continue;
        // A relative link target counts from the folder that holds the link: "../drive_x" is
        // joined to dosdevices here and normalized below to drive_x inside the prefix.
        drive = target.is_absolute() ? target : dosdevices / target;
      } else {
        drive = link;
      }
    }
    // A letter whose target is absent or not a folder keeps an empty slot, which drive_root()
    // reports as no drive.
    if (!fs::is_directory(drive, ec)) continue;
    drive = drive.lexically_normal();
    // Normalizing keeps a trailing slash, so "/mnt/x/" has an empty last component, which would
    // add to the length that to_windows_path() compares. It becomes "/mnt/x", while "/" stays as
    // it is.
    if (!drive.has_filename() && drive != drive.root_path()) drive = drive.parent_path();
    env.drives_[i] = drive;
  }
  return env;
}

// A non-empty WINEPREFIX is returned unchecked and wins over the home folder. If it holds no
// "drive_c", open() yields the empty environment rather than trying ~/.wine.
std::optional<fs::path> WindowsEnvironment::default_prefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return fs::path(prefix);
  std::error_code ec;
  if (auto home = home_folder(); home && fs::is_directory(*home / ".wine" / "drive_c", ec)) return *home / ".wine";
  return std::nullopt;
}

WindowsEnvironment WindowsEnvironment::process_default() {
  if (auto prefix = default_prefix()) return open(*prefix);
  return {};
}

std::optional<fs::path> WindowsEnvironment::drive_root(char letter) const {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  // This range check keeps the index below within the 26 slots.
  if (letter < 'a' || letter > 'z') return std::nullopt;
  return drives_[letter - 'a'];
}

std::optional<fs::path> WindowsEnvironment::to_host_path(std::string_view windows_path) const {
  if (windows_path.size() < 2 || windows_path[1] != ':') return std::nullopt;
  const char letter = windows_path[0];
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return std::nullopt;
  std::string_view rest = windows_path.substr(2);
  if (!rest.empty() && !is_separator(rest[0])) return std::nullopt;  // "C:foo" is relative to C:'s current folder
  const auto root = drive_root(letter);
  if (!root) return std::nullopt;

  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound is inclusive because start may equal the size after a trailing separator; that pass
  // sees an empty component and moves start past the end. "\a\\b" gives the parts "a" and "b", and
  // a bare "C:" gives none, hence the drive root itself.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view c = rest.substr(start, end - start);
    start = end + 1;
    if (c.empty() || c == ".") continue;
    // ".." is resolved on the text, before the disk is consulted, so it cancels the component
    // written before it even where that one is a symlink on the host.
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(c);
  }
  fs::path host = *root;
  bool searching = true;  // once a component is missing, the rest is taken as written
  std::error_code ec;
  for (const auto& part : parts) {
    // symlink_status does not follow the link, so a dangling symlink still counts as present under
    // its exact name. The exact name is tried first, which spares a folder scan and settles the
    // choice when two entries differ only in case.
    if (searching && !fs::exists(fs::symlink_status(host / part, ec))) {
      std::optional<std::string> found;
      if (fs::is_directory(host, ec))
        for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (equals_ignore_ascii_case(name, part)) {
            found = name;
            break;
          }
        }
      // The spelling found on disk replaces the requested one: "C:\USERS" becomes drive_c/users if
      // that is the entry there.
      if (found) {
        host /= *found;
        continue;
      }
      searching = false;
    }
    host /= part;
  }
  return host;
}

// With C: at /p/drive_c and Z: at /, the path /p/drive_c/x lies in both. The roots have three
// components and one, so C: wins and the result is "C:\x".
std::optional<std::string> WindowsEnvironment::to_windows_path(const fs::path& host_path) const {
  if (!prefix_ || !host_path.is_absolute()) return std::nullopt;
  const fs::path path = host_path.lexically_normal();
  int best = -1;
  std::size_t best_length = 0;
  // C: first, so that it wins a tie.
  static constexpr std::string_view order = "cabdefghijklmnopqrstuvwxyz";
  for (char letter : order) {
    const auto& root = drives_[letter - 'a'];
    if (!root || !is_within(path, *root)) continue;
    const std::size_t length = std::distance(root->begin(), root->end());
    if (best < 0 || length > best_length) best = letter - 'a', best_length = length;
  }
  if (best < 0) return std::nullopt;
  std::string out{static_cast<char>('A' + best), ':'};
  // For the drive root itself the relative path is ".", which the loop skips, leaving "C:\". The
  // separator after the colon is already written, hence the flag for the first part.
  const fs::path relative = path.lexically_relative(*drives_[best]);
  out += '\\';
  bool first = true;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (!first) out += '\\';
    out += part.string();
    first = false;
  }
  return out;
}

// Tries three sources in turn: the first user entry in the registry's profile list with a usable
// path, then a folder named after $USER, then the first other user folder. The last two take the
// folder to be on C:.
std::optional<std::string> WindowsEnvironment::profile() const {
  if (!prefix_) return std::nullopt;
  if (auto list = registry_->open(RegistryRoot::LocalMachine, profile_list_key))
    for (const auto& sid : list->subkey_names()) {
      // Ordinary accounts have SIDs with this prefix; service accounts such as S-1-5-18 are passed
      // over.
      if (!sid.starts_with("S-1-5-21-")) continue;
      if (auto key = list->open(sid))
        if (auto image = key->text("ProfileImagePath"))
          if (auto expanded = expand(*image, 1); expanded && !expanded->empty()) return expanded;
    }
  const fs::path users = *prefix_ / "drive_c" / "users";
  std::error_code ec;
  if (const char* user = std::getenv("USER"); user && *user && fs::is_directory(users / user, ec))
    return "C:\\users\\" + std::string(user);
  std::vector<std::string> names;
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !equals_ignore_ascii_case(it->path().filename().string(), "Public"))
      names.push_back(it->path().filename().string());
  if (names.empty()) return std::nullopt;
  // Directory order is unspecified, so sorting makes the choice among several folders repeatable.
  std::sort(names.begin(), names.end());
  return "C:\\users\\" + names.front();
}

// Replaces each %name% that has a value and leaves the others as written. In "100% of
// %SystemDrive%" the first pair encloses " of "; when that has no value, "100% of " is copied and
// the search resumes at the second '%', giving "100% of C:" under the default drive.
std::optional<std::string> WindowsEnvironment::expand(std::string_view text, int depth) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    // Values are themselves expanded one level deeper, so a variable that refers to itself would
    // recurse forever. From depth 4 on, names are no longer looked up and stay in the text.
    if (depth < 4) value = variable_at(name, depth + 1);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      out += '%';
      out.append(name);
      i = close;  // the closing '%' may open the next name
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// Callers get three names; others, such as SystemRoot, resolve only inside registry texts, through
// expand().
std::optional<std::string> WindowsEnvironment::variable(std::string_view name) const {
  if (!equals_ignore_ascii_case(name, "ProgramData") && !equals_ignore_ascii_case(name, "ProgramFiles") &&
      !equals_ignore_ascii_case(name, "ProgramFiles(x86)"))
    return std::nullopt;
  return variable_at(name, 0);
}

// Also the few names that registry texts are expanded with.
std::optional<std::string> WindowsEnvironment::variable_at(std::string_view name, int depth) const {
  if (!prefix_) return std::nullopt;
  // The prefix's own Environment key comes first, so it overrides each default below.
  if (auto env = registry_->open(RegistryRoot::LocalMachine, environment_key))
    if (auto text = env->text(name)) return expand(*text, depth);
  const bool x86 = equals_ignore_ascii_case(name, "ProgramFiles(x86)");
  // A 32-bit prefix has no separate x86 program folder, so the default path must not be offered.
  if (x86 && registry_->is_32_bit_only()) return std::nullopt;
  if (equals_ignore_ascii_case(name, "ProgramFiles") || x86) {
    if (auto key = registry_->open(RegistryRoot::LocalMachine, current_version_key))
      if (auto text = key->text(x86 ? "ProgramFilesDir (x86)" : "ProgramFilesDir")) return expand(*text, depth);
    return x86 ? "C:\\Program Files (x86)" : "C:\\Program Files";
  }
  if (equals_ignore_ascii_case(name, "ProgramData") || equals_ignore_ascii_case(name, "ALLUSERSPROFILE"))
    return "C:\\ProgramData";
  if (equals_ignore_ascii_case(name, "SystemDrive")) return "C:";
  if (equals_ignore_ascii_case(name, "SystemRoot") || equals_ignore_ascii_case(name, "windir")) return "C:\\windows";
  // known_folder() expands at depth 0 and arrives here with 1, which may ask profile(). profile()
  // itself arrives with 2 or more and gets none, which breaks the cycle.
  if (equals_ignore_ascii_case(name, "USERPROFILE")) return depth > 1 ? std::nullopt : profile();
  return std::nullopt;
}

std::optional<std::string> WindowsEnvironment::known_folder(KnownFolder folder) const {
  if (!prefix_) return std::nullopt;
  auto profile_folder = profile();
  if (folder == KnownFolder::Profile) return profile_folder;
  // This folder and UserProgramFiles are derived from wherever LocalAppData was found, so a
  // relocated LocalAppData moves them too.
  if (folder == KnownFolder::LocalAppDataLow) {
    auto local = known_folder(KnownFolder::LocalAppData);
    if (!local) return std::nullopt;
    return parent_of(*local) + "\\LocalLow";
  }
  if (folder == KnownFolder::UserProgramFiles) {
    auto local = known_folder(KnownFolder::LocalAppData);
    if (!local) return std::nullopt;
    return *local + "\\Programs";
  }
  std::string_view value_name;
  std::string_view fallback;
  switch (folder) {
    case KnownFolder::Documents:
      value_name = "Personal", fallback = "Documents";
      break;
    case KnownFolder::Desktop:
      value_name = "Desktop", fallback = "Desktop";
      break;
    case KnownFolder::Downloads:
      value_name = "{374DE290-123F-4565-9164-39C4925E467B}", fallback = "Downloads";
      break;
    case KnownFolder::RoamingAppData:
      value_name = "AppData", fallback = "AppData\\Roaming";
      break;
    case KnownFolder::LocalAppData:
      value_name = "Local AppData", fallback = "AppData\\Local";
      break;
    case KnownFolder::SavedGames:
      value_name = "{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}", fallback = "Saved Games";
      break;
    default:
      return std::nullopt;
  }
  // A text that is empty or still contains '%' after expansion is passed over, since an unresolved
  // variable is no usable path. The next key is then tried, and last the default name below the
  // profile.
  for (auto key_path : {user_shell_folders_key, shell_folders_key})
    if (auto key = registry_->open(RegistryRoot::CurrentUser, key_path))
      if (auto text = key->text(value_name))
        if (auto expanded = expand(*text); expanded && !expanded->empty() && expanded->find('%') == std::string::npos)
          return expanded;
  if (!profile_folder) return std::nullopt;
  return *profile_folder + "\\" + std::string(fallback);
}

// Gives none also when the folder is known but its drive is not, such as "D:\Docs" in a prefix
// without a D: root.
std::optional<fs::path> WindowsEnvironment::known_folder_path(KnownFolder folder) const {
  auto windows = known_folder(folder);
  if (!windows) return std::nullopt;
  return to_host_path(*windows);
}

}  // namespace pq::platform
