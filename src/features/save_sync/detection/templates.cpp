/*
 * Translates between save folders on this device and templates such as "<home>/Foo", which name a
 * known root instead of a local path. Both directions work on a TemplateContext:
 * build_template_context fills it from the process environment and the Steam roots, and
 * template_context_for_install makes a copy for one game, with its install folder and, if it has
 * one, its compatibility prefix. template_from_path picks the deepest root that contains a folder;
 * expand_save_template fills a template in and prefers a result that exists on disk. Both refuse
 * text that is_valid_save_template rejects.
 */
#include "save_sync/detection/templates.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "game_folders/game_config_store.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {
namespace fs = std::filesystem;

namespace {

// Keeps an unset variable apart from an empty one; callers that treat both alike test for empty
// themselves.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the
// folder below home.
std::optional<fs::path> xdg_folder(const char* variable, const std::optional<fs::path>& home, const char* fallback) {
  // An empty or relative value is ignored in favour of the folder below home; without a home there
  // is no folder at all.
  if (auto value = env_text(variable); value && !value->empty() && fs::path(*value).is_absolute())
    return fs::path(*value);
  if (!home) return std::nullopt;
  return *home / fallback;
}

// Reads a userdata folder name as an account number: digits with an optional leading '+'. "0",
// names with other characters and numbers beyond 32 bits, such as "4294967296", give none.
std::optional<std::uint32_t> account_number(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc{} || end != name.data() + name.size() || value == 0) return std::nullopt;
  return value;
}

bool path_exists(const fs::path& path) {
  // With the error code overload, a path that cannot be examined counts as not existing instead of
  // throwing.
  std::error_code ec;
  return fs::exists(path, ec);
}

// A component fit to stand in a template: no root, no "." or ".." that would step around the tree,
// and valid UTF-8.
bool is_plain_name(const fs::path& component) {
  if (component.has_root_name() || component.has_root_directory()) return false;
  const std::string text = component.string();
  return text != "." && text != ".." && is_valid_utf8(text);
}

void replace_all(std::string& text, std::string_view token, std::string_view value) {
  // The search goes on behind the inserted text, so a value that itself contains the token is not
  // replaced again and the loop ends.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

// Gives the folders a template root may stand for. Most roots have one or none; Steam roots and
// accounts can have several. Only "steamUserdata" ties a folder to its account, which later fixes
// the ids used below it. An unknown name gives an empty list.
std::vector<CandidateRoot> base_folders(const TemplateContext& context, std::string_view root) {
  const auto single = [](const std::optional<fs::path>& folder) {
    std::vector<CandidateRoot> out;
    if (folder) out.push_back({*folder, std::nullopt});
    return out;
  };
  if (root == "home") return single(context.home);
  if (root == "winDocuments") return single(context.win_documents);
  if (root == "winSavedGames") return single(context.win_saved_games);
  if (root == "winAppData") return single(context.win_app_data);
  if (root == "winLocalAppData") return single(context.win_local_app_data);
  if (root == "winLocalLow") return single(context.win_local_low);
  if (root == "winProgramData") return single(context.win_program_data);
  if (root == "macAppSupport") return single(context.mac_app_support);
  if (root == "xdgConfig") return single(context.xdg_config);
  if (root == "xdgData") return single(context.xdg_data);
  if (root == "install") return install_root_candidates(context);
  std::vector<CandidateRoot> out;
  if (root == "steamRoot")
    for (const auto& folder : context.steam_roots) out.push_back({folder, std::nullopt});
  if (root == "steamUserdata")
    for (const auto& account : context.steam_accounts) out.push_back({account.folder, account});
  return out;
}

}  // namespace

std::vector<SteamAccountFolder> steam_account_folders(const std::vector<fs::path>& steam_roots) {
  std::vector<SteamAccountFolder> out;
  for (const auto& steam : steam_roots) {
    std::error_code ec;
    // A Steam root without a readable userdata folder sets the error code and adds nothing; the
    // other roots are still read.
    for (fs::directory_iterator it(steam / "userdata", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec)) continue;
      // The folder name is the 32-bit id, and adding the base gives the 64-bit form. Folders whose
      // names are not account numbers are skipped.
      if (auto number = account_number(it->path().filename().string()))
        out.push_back({it->path(), *number, *number + kSteamId64Base});
    }
  }
  return out;
}

std::vector<fs::path> steam_root_folders(const platform::WindowsEnvironment& env) {
  std::vector<std::string> candidates;
  if (auto key = env.registry().open(platform::RegistryRoot::CurrentUser, "Software\\Valve\\Steam"))
    if (auto path = key->text("SteamPath")) {
      // The stored path may use forward slashes; it is brought to the same form as the fixed path
      // below before both are mapped to the host.
      std::replace(path->begin(), path->end(), '/', '\\');
      candidates.push_back(std::move(*path));
    }
  // Tried even when the registry gave a path; if both lead to the same folder, the check below
  // drops the second.
  candidates.emplace_back("C:\\Program Files (x86)\\Steam");
  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  for (const auto& text : candidates) {
    auto host = env.to_host_path(text);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec)) continue;
    // Duplicates are recognised by the canonical path, so two spellings or a link to the same
    // folder count once. The list still gets the host path as found, and that path also serves for
    // comparison when no canonical one can be had.
    fs::path canonical = fs::canonical(*host, ec);
    if (ec) canonical = *host;
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(canonical);
    out.push_back(*host);
  }
  return out;
}

TemplateContext build_template_context(const std::optional<fs::path>& install,
                                       const std::vector<fs::path>& steam_roots) {
  TemplateContext context;
  if (auto home = env_text("HOME"); home && !home->empty()) context.home = fs::path(*home);
  context.install = install;
  // USERNAME goes before USER, and a value that is blank after trimming does not stop the search.
  for (const char* name : {"USERNAME", "USER"}) {
    if (auto value = env_text(name)) {
      const auto trimmed = trim_ascii(*value);
      if (!trimmed.empty()) {
        context.username = std::string(trimmed);
        break;
      }
    }
  }
  // Last resort for the name: the final part of the home folder, "ana" for /home/ana. A home of
  // "/" has no such part and leaves it unset.
  if (!context.username && context.home) {
    auto last = path_components(*context.home);
    if (!last.empty() && last.back() != "/") context.username = last.back().string();
  }
  context.xdg_config = xdg_folder("XDG_CONFIG_HOME", context.home, ".config");
  context.xdg_data = xdg_folder("XDG_DATA_HOME", context.home, ".local/share");
  context.steam_roots = steam_roots;
  context.steam_accounts = steam_account_folders(steam_roots);
  return context;
}

TemplateContext template_context_for_install(const TemplateContext& context, const std::optional<fs::path>& install,
                                             const std::optional<CompatPrefix>& prefix) {
  // Works on a copy, so one general context can serve many games without one game's prefix
  // reaching the next.
  TemplateContext copy = context;
  copy.install = install;
  if (prefix) copy = apply_compat_prefix(std::move(copy), *prefix);
  return copy;
}

// Moves the user's folders into the prefix. The install folder, Steam roots and Steam accounts
// stay as they were, while the macOS and XDG folders are cleared, because a Windows program in the
// prefix does not take its profile folders from them.
TemplateContext apply_compat_prefix(TemplateContext context, const CompatPrefix& prefix) {
  const fs::path& user = prefix.user_folder;
  context.home = user;
  // Each profile folder in the layout the prefix really has.
  context.win_documents = game_folders::profile_subfolder(user, game_folders::kDocumentsFolder);
  context.win_saved_games = user / "Saved Games";
  context.win_app_data = game_folders::profile_subfolder(user, game_folders::kRoamingFolder);
  context.win_local_app_data = game_folders::profile_subfolder(user, game_folders::kLocalFolder);
  context.win_local_low = user / "AppData" / "LocalLow";
  context.win_program_data = prefix.root / "drive_c" / "ProgramData";
  context.mac_app_support.reset();
  context.xdg_config.reset();
  context.xdg_data.reset();
  context.username = prefix.username;
  // Kept so that later steps can tell that these folders belong to a prefix; compat_layer_of reads
  // it.
  context.compat_prefix = prefix;
  return context;
}

std::optional<CompatPrefix> compat_prefix_of(const platform::WindowsEnvironment& env) {
  // An environment without a prefix, or one whose profile folder or its name cannot be found,
  // gives none, and the context then keeps its own folders.
  if (!env.prefix()) return std::nullopt;
  auto user = env.known_folder_path(platform::KnownFolder::Profile);
  if (!user) return std::nullopt;
  auto name = user->filename().string();
  if (name.empty()) return std::nullopt;
  return CompatPrefix{*env.prefix(), *user, std::move(name)};
}

std::optional<CompatPrefix> compat_prefix_at(const std::optional<std::string>& prefix) {
  // An empty text means no prefix; it must not be opened as a path.
  if (!prefix || prefix->empty()) return std::nullopt;
  return compat_prefix_of(platform::WindowsEnvironment::open(fs::path(*prefix)));
}

std::vector<CandidateRoot> install_root_candidates(const TemplateContext& context) {
  if (!context.install) return {};
  return {CandidateRoot{*context.install, std::nullopt}};
}

// Writes a folder as a root token plus the remaining parts. With home /home/ana and XDG data
// /home/ana/.local/share, the folder /home/ana/.local/share/Foo becomes "<xdgData>/Foo", because
// the deeper root is tried first.
std::optional<std::string> template_from_path(const TemplateContext& context, const fs::path& path) {
  std::vector<std::pair<std::string_view, fs::path>> candidates;
  // The order matters only between roots of equal depth: the stable sort below keeps it, so a
  // folder that is both install and documents is written as "<install>".
  const std::pair<std::string_view, const std::optional<fs::path>*> singles[] = {
      {"<install>", &context.install},
      {"<winSavedGames>", &context.win_saved_games},
      {"<winLocalLow>", &context.win_local_low},
      {"<winLocalAppData>", &context.win_local_app_data},
      {"<winAppData>", &context.win_app_data},
      {"<winProgramData>", &context.win_program_data},
      {"<macAppSupport>", &context.mac_app_support},
      {"<xdgConfig>", &context.xdg_config},
      {"<xdgData>", &context.xdg_data},
      {"<winDocuments>", &context.win_documents},
      {"<home>", &context.home},
  };
  for (const auto& [token, folder] : singles)
    if (*folder) candidates.emplace_back(token, **folder);
  // This token stands for one account's folder, so the account number is part of the root and does
  // not appear in the template.
  for (const auto& account : context.steam_accounts) candidates.emplace_back("<steamUserdata>", account.folder);
  for (const auto& steam : context.steam_roots) candidates.emplace_back("<steamRoot>", steam);

  std::vector<std::pair<std::string_view, std::vector<fs::path>>> split;
  split.reserve(candidates.size());
  for (const auto& [token, folder] : candidates) split.emplace_back(token, path_components(folder));
  // Depth is counted in path components, not characters; the most specific root has to come first
  // because the loop below stops at the first match.
  std::stable_sort(split.begin(), split.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });

  const auto parts = path_components(path);
  for (const auto& [token, root] : split) {
    // Comparing whole components keeps /home/anabel from matching a home of /home/ana.
    if (root.empty() || root.size() > parts.size() || !std::equal(root.begin(), root.end(), parts.begin())) continue;
    std::string text(token);
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(root.size()); it != parts.end(); ++it) {
      // An unfit part ends the whole attempt; a shallower root would contain the same part.
      if (!is_plain_name(*it)) return std::nullopt;
      std::string name = it->string();
      std::optional<std::string> replaced;
      // Personal parts are swapped for tokens so that the template fits other users and accounts.
      // Only a whole component is replaced: with user "ana", "ana" becomes "<username>" but
      // "ana_saves" stays. Account ids are checked before the user name.
      for (const auto& account : context.steam_accounts) {
        if (name == std::to_string(account.steam_id64))
          replaced = "<steamId64>";
        else if (name == std::to_string(account.steam_id3))
          replaced = "<steamId3>";
        if (replaced) break;
      }
      if (!replaced && context.username && name == *context.username) replaced = "<username>";
      text += '/';
      text += replaced ? *replaced : name;
    }
    if (!save_blocks::is_valid_save_template(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

// Resolves a template to one local path. It gives none when the text is invalid, its root has no
// folder here, or a token it uses has no value in the context.
std::optional<fs::path> expand_save_template(const TemplateContext& context, std::string_view text) {
  if (!save_blocks::is_valid_save_template(text)) return std::nullopt;
  const auto slash = text.find('/');
  const std::string_view root_segment = text.substr(0, slash);
  const auto root = save_blocks::save_template_root(root_segment);
  if (!root) return std::nullopt;
  std::vector<std::string> rest;
  // Splits the part behind the root: "<home>/Foo/Bar" leaves "Foo" and "Bar". A bare root leaves
  // the list empty, and the result is then the base folder itself.
  if (slash != std::string_view::npos) {
    std::string_view tail = text.substr(slash + 1);
    for (std::size_t at; (at = tail.find('/')) != std::string_view::npos; tail.remove_prefix(at + 1))
      rest.emplace_back(tail.substr(0, at));
    rest.emplace_back(tail);
  }
  const auto bases = base_folders(context, *root);
  if (bases.empty()) return std::nullopt;

  // Decides whether accounts have to be tried at all; a template without ids is built just once
  // for each base.
  const bool uses_ids = std::any_of(rest.begin(), rest.end(), [](const std::string& segment) {
    return segment.find("<steamId64>") != std::string::npos || segment.find("<steamId3>") != std::string::npos;
  });
  if (uses_ids && context.steam_accounts.empty()) return std::nullopt;

  std::optional<fs::path> first_built;
  const auto build = [&](const CandidateRoot& base, const SteamAccountFolder* account) -> std::optional<fs::path> {
    fs::path out = base.folder;
    // Each segment is taken by value because the replacements change it, and the same list is used
    // again for the next base and account.
    for (std::string segment : rest) {
      const bool has_ids =
          segment.find("<steamId64>") != std::string::npos || segment.find("<steamId3>") != std::string::npos;
      if (has_ids) {
        if (!account) return std::nullopt;
        replace_all(segment, "<steamId64>", std::to_string(account->steam_id64));
        replace_all(segment, "<steamId3>", std::to_string(account->steam_id3));
      }
      if (segment.find("<username>") != std::string::npos) {
        if (!context.username) return std::nullopt;
        replace_all(segment, "<username>", *context.username);
      }
      // An angle bracket still present means a token that was not filled in, so no path is built
      // from it.
      if (segment.empty() || segment.find_first_of("<>") != std::string::npos) return std::nullopt;
      out /= segment;
    }
    return out;
  };
  for (const auto& base : bases) {
    // A base that belongs to an account is filled with that account's ids alone: the folder of
    // account 11 is never combined with the id of account 22. Other bases try each known account,
    // and a null account stands for a template without ids.
    std::vector<const SteamAccountFolder*> accounts;
    if (!uses_ids)
      accounts.push_back(nullptr);
    else if (base.account)
      accounts.push_back(&*base.account);
    else
      for (const auto& account : context.steam_accounts) accounts.push_back(&account);
    for (const auto* account : accounts) {
      auto built = build(base, account);
      if (!built) continue;
      // The first result found on disk wins, even over an earlier one that could be built but does
      // not exist.
      if (path_exists(*built)) return built;
      if (!first_built) first_built = std::move(built);
    }
  }
  // Nothing exists yet, so the caller gets the first path that could be built, or none if no
  // combination worked; the path has to be checked before it is read.
  return first_built;
}

}  // namespace pq::save_sync
