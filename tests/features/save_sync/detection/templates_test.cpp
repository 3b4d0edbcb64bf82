// Save path templates against a fake Wine prefix and two Steam folders: the
// Linux roots from the environment, the Windows roots inside the prefix,
// paths to templates and back, and the expansions that give none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "core/fs.hpp"
#include "save_sync/detection/templates.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;

// Sets or clears variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // A null value clears the variable. Each name may appear once per list: a second entry would
  // record the value set by the first as the old one, and the destructor would restore that.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // An empty optional records that the variable was not set, which differs from a variable set
      // to empty text.
      old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : old_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> old_;
};

constexpr std::uint32_t kFirstAccount = 12345;
constexpr std::uint32_t kSecondAccount = 777;

// A prefix with user "alice" (Documents, AppData\Roaming, AppData\Local),
// a game installed in Documents\Games\Foo, and two Steam folders with one
// account each; the first one also holds entries that are not accounts.
class TemplatesTest : public ::testing::Test {
 protected:
  // Builds the prefix and both Steam folders on disk, then derives the paths the tests compare
  // with. Saved Games and LocalLow are deliberately absent from the prefix.
  TemplatesTest() {
    wine.folder("drive_c/users/alice/Documents/Games/Foo")
        .folder("drive_c/users/alice/AppData/Roaming")
        .folder("drive_c/users/alice/AppData/Local")
        .folder("drive_c/ProgramData");
    // Only "12345" counts as an account. Zero, letters and a digit string with a trailing letter
    // are refused, and 4294967296 is one more than a 32-bit unsigned number can hold.
    for (const char* name : {"12345", "0", "abc", "12a", "4294967296"})
      fs::create_directories(steam_a / "userdata" / name);
    // The name is a valid number, but the entry is a file and must not be listed.
    std::ofstream(steam_a / "userdata" / "555") << "a file, not an account";
    // The sign is accepted: the folder is read as account 777 and keeps its literal name "+777" in
    // the account's path.
    fs::create_directories(steam_b / "userdata" / "+777");
    // USER matches the profile folder only while the prefix is read; the old value is back when
    // the constructor ends.
    ScopedEnv env({{"USER", "alice"}});
    prefix = compat_prefix_of(wine.open());
    user = wine.prefix() / "drive_c" / "users" / "alice";
    install = user / "Documents" / "Games" / "Foo";
  }

  // Builds the Linux context first and then applies the install folder and the prefix. The Linux
  // user differs from "alice", so a value left over from the environment would be noticed. The
  // result is computed before env restores the variables.
  TemplateContext context() const {
    ScopedEnv env({{"HOME", "/home/linuxuser"}, {"USERNAME", nullptr}, {"USER", "linuxuser"}});
    return template_context_for_install(build_template_context(std::nullopt, {steam_a, steam_b}), install, prefix);
  }

  testing::WinePrefixFixture wine;
  testing::TempDir steam_dir;
  // The initializer reads steam_dir, so steam_dir must stay declared above both paths.
  fs::path steam_a = steam_dir / "steam-a";
  fs::path steam_b = steam_dir / "steam-b";
  std::optional<CompatPrefix> prefix;
  fs::path user;
  fs::path install;
};

TEST_F(TemplatesTest, PrefixMovesTheWindowsRootsAndLeavesNoLinuxOnes) {
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->root, wine.prefix());
  EXPECT_EQ(prefix->username, "alice");
  const auto ctx = context();
  EXPECT_EQ(ctx.home, user);
  EXPECT_EQ(ctx.win_documents, user / "Documents");
  // This folder does not exist in the prefix, so the root is set without checking the disk.
  EXPECT_EQ(ctx.win_saved_games, user / "Saved Games");
  EXPECT_EQ(ctx.win_app_data, user / "AppData" / "Roaming");
  EXPECT_EQ(ctx.win_local_app_data, user / "AppData" / "Local");
  EXPECT_EQ(ctx.win_local_low, user / "AppData" / "LocalLow");
  EXPECT_EQ(ctx.win_program_data, wine.prefix() / "drive_c" / "ProgramData");
  EXPECT_FALSE(ctx.xdg_config);
  EXPECT_FALSE(ctx.xdg_data);
  EXPECT_EQ(ctx.username, "alice");
  EXPECT_EQ(ctx.install, install);
  // Accounts follow the order in which the Steam folders were passed. The 64-bit id is the account
  // number plus kSteamId64Base.
  EXPECT_EQ(ctx.steam_accounts, (std::vector<SteamAccountFolder>{
                                    {steam_a / "userdata" / "12345", kFirstAccount, kFirstAccount + kSteamId64Base},
                                    {steam_b / "userdata" / "+777", kSecondAccount, kSecondAccount + kSteamId64Base}}));
}

TEST_F(TemplatesTest, OldProfileFoldersAreTakenOnlyWhenTheNewOnesAreMissing) {
  TemplateContext base;
  testing::TempDir dir;
  fs::create_directories(dir / "u/My Documents");
  fs::create_directories(dir / "u/Application Data");
  fs::create_directories(dir / "u/Local Settings/Application Data");
  const auto old_style = apply_compat_prefix(base, {dir.path(), dir / "u", "u"});
  EXPECT_EQ(old_style.win_documents, dir / "u/My Documents");
  EXPECT_EQ(old_style.win_app_data, dir / "u/Application Data");
  EXPECT_EQ(old_style.win_local_app_data, dir / "u/Local Settings/Application Data");
  // Nothing exists below "v", so the new layout's names are the default.
  const auto neither = apply_compat_prefix(base, {dir.path(), dir / "v", "v"});
  EXPECT_EQ(neither.win_documents, dir / "v/Documents");
  // A file where the new layout's folder would be is no folder: the old
  // layout's folder beside it is taken.
  fs::create_directories(dir / "w/My Documents");
  fs::create_directories(dir / "w/Application Data");
  ASSERT_TRUE(write_file_atomic(dir / "w/Documents", "not a folder").ok());
  fs::create_directories(dir / "w/AppData");
  ASSERT_TRUE(write_file_atomic(dir / "w/AppData/Roaming", "not a folder").ok());
  const auto files_in_the_way = apply_compat_prefix(base, {dir.path(), dir / "w", "w"});
  EXPECT_EQ(files_in_the_way.win_documents, dir / "w/My Documents");
  EXPECT_EQ(files_in_the_way.win_app_data, dir / "w/Application Data");
  EXPECT_EQ(neither.win_app_data, dir / "v/AppData/Roaming");
  EXPECT_EQ(neither.win_local_app_data, dir / "v/AppData/Local");
}

TEST_F(TemplatesTest, PathsBecomeTemplatesAndExpandBack) {
  const auto ctx = context();
  const std::string id3 = std::to_string(kFirstAccount);
  const std::string id64 = std::to_string(kFirstAccount + kSteamId64Base);
  const fs::path program_data = wine.prefix() / "drive_c" / "ProgramData";
  // The deepest root wins: Foo lies in Documents, yet its saves become "<install>/saves". A user
  // name is replaced only as a whole path part, so "alice2" stays as it is. Below userdata the
  // account folder belongs to the root, which leaves "440/remote". Parts "." and "..", a byte that
  // is not valid UTF-8, a relative path and a path below no root give no template.
  const struct {
    fs::path path;
    std::optional<std::string> expected;
  } cases[] = {
      {user / "Documents", "<winDocuments>"},
      {user, "<home>"},
      {install / "saves", "<install>/saves"},
      {user / "Documents" / "Other" / "saves", "<winDocuments>/Other/saves"},
      {user / "Documents" / "Other" / "saves/", "<winDocuments>/Other/saves"},
      {user / "Saved Games" / "Studio", "<winSavedGames>/Studio"},
      {user / "AppData" / "LocalLow" / "Studio" / "Game", "<winLocalLow>/Studio/Game"},
      {user / "AppData" / "Roaming" / "Studio", "<winAppData>/Studio"},
      {program_data / "alice" / "saves", "<winProgramData>/<username>/saves"},
      {program_data / "alice2", "<winProgramData>/alice2"},
      {steam_a / "userdata" / id3 / "440" / "remote", "<steamUserdata>/440/remote"},
      {steam_a / "steamapps" / id3 / "x", "<steamRoot>/steamapps/<steamId3>/x"},
      {steam_b / "cloud" / id64, "<steamRoot>/cloud/<steamId64>"},
      {user / "Documents" / ".." / "Documents", std::nullopt},
      {install / "a" / "." / "b", std::nullopt},
      {user / "Documents" / "\xff", std::nullopt},
      {"/somewhere/else/saves", std::nullopt},
      {"relative/saves", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto text = template_from_path(ctx, c.path);
    EXPECT_EQ(text, c.expected);
    // A template with a Steam id is left out of the round trip, because expanding it chooses among
    // the Steam folders and accounts and may end at a different path.
    if (text && text->find("<steamId") == std::string::npos) {
      // A path written with a trailing slash has an empty filename; parent_path then drops just
      // the slash, which is the form the expansion returns.
      EXPECT_EQ(expand_save_template(ctx, *text), c.path.has_filename() ? c.path : c.path.parent_path());
    }
  }
}

TEST_F(TemplatesTest, ExpansionsThatGiveNone) {
  const auto ctx = context();
  // Each copy lacks exactly one value, so the template that needs it fails for that reason alone.
  auto without_install = ctx;
  without_install.install.reset();
  auto without_accounts = ctx;
  without_accounts.steam_accounts.clear();
  auto without_username = ctx;
  without_username.username.reset();
  // The first three roots are not set in a prefix context. The later texts break the form: a root
  // used again further down, an unknown root, a ".." part, an empty part, and a text that does not
  // start with a root.
  const struct {
    const TemplateContext* context;
    std::string_view text;
  } cases[] = {
      {&ctx, "<xdgConfig>/game"},
      {&ctx, "<xdgData>/game"},
      {&ctx, "<macAppSupport>/game"},
      {&without_install, "<install>/saves"},
      {&without_accounts, "<steamRoot>/<steamId3>/saves"},
      {&without_username, "<winProgramData>/<username>"},
      {&ctx, "<home>/<home>"},
      {&ctx, "<nowhere>/saves"},
      {&ctx, "<home>/../x"},
      {&ctx, "<home>//x"},
      {&ctx, "home/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_save_template(*c.context, c.text), std::nullopt);
  }
}

TEST_F(TemplatesTest, SteamIdsExpandToTheFirstExistingAccountFolderElseTheFirstAccount) {
  const auto ctx = context();
  // Neither path exists yet. The first one is the fallback, made from the first Steam folder and
  // the first account.
  const auto first = steam_a / "data" / "12345";
  const auto second = steam_a / "data" / "777";
  EXPECT_EQ(expand_save_template(ctx, "<steamRoot>/data/<steamId3>"), first);
  fs::create_directories(steam_b / "data" / "777");  // exists only below the second Steam folder
  EXPECT_EQ(expand_save_template(ctx, "<steamRoot>/data/<steamId3>"), steam_b / "data" / "777");
  // The folder has to exist before the next line, since opening a file stream does not create
  // parent folders.
  fs::create_directories(steam_a / "data");
  // Account 777 was found in the second Steam folder, yet it is also tried below the first. With
  // both paths present, the one in the first folder wins.
  std::ofstream(second) << "a file counts as existing";
  EXPECT_EQ(expand_save_template(ctx, "<steamRoot>/data/<steamId3>"), second);
  // An account folder's own template names only its own account.
  EXPECT_EQ(expand_save_template(ctx, "<steamUserdata>/<steamId64>"),
            steam_a / "userdata" / "12345" / std::to_string(kFirstAccount + kSteamId64Base));
  // An id is also replaced inside a longer path part, giving "x_12345".
  EXPECT_EQ(expand_save_template(ctx, "<steamUserdata>/x_<steamId3>"), steam_a / "userdata" / "12345" / "x_12345");
}

TEST(TemplateContextTest, LinuxRootsComeFromTheEnvironment) {
  {
    // USERNAME goes before USER and is trimmed to "robert". A relative XDG_DATA_HOME is ignored,
    // so the data root falls back to .local/share below home.
    ScopedEnv env({{"HOME", "/home/bob"},
                   {"USERNAME", "  robert \t"},
                   {"USER", "bob"},
                   {"XDG_CONFIG_HOME", "/cfg"},
                   {"XDG_DATA_HOME", "relative/data"}});
    const auto ctx = build_template_context(fs::path("/games/x"), {});
    EXPECT_EQ(ctx.home, fs::path("/home/bob"));
    EXPECT_EQ(ctx.xdg_config, fs::path("/cfg"));
    EXPECT_EQ(ctx.xdg_data, fs::path("/home/bob/.local/share"));
    EXPECT_EQ(ctx.username, "robert");
    EXPECT_EQ(ctx.install, fs::path("/games/x"));
    EXPECT_FALSE(ctx.win_documents);
    EXPECT_FALSE(ctx.win_program_data);
    EXPECT_TRUE(ctx.steam_roots.empty());
    EXPECT_EQ(template_from_path(ctx, "/cfg/game/saves"), "<xdgConfig>/game/saves");
    // This path lies below home as well; the data root is deeper and is used.
    EXPECT_EQ(template_from_path(ctx, "/home/bob/.local/share/game"), "<xdgData>/game");
    EXPECT_EQ(template_from_path(ctx, "/home/bob/notes"), "<home>/notes");
    EXPECT_EQ(template_from_path(ctx, "/games/x/save"), "<install>/save");
    // A Steam folder below home is the deeper root, though it is tried last.
    const auto with_steam = build_template_context(std::nullopt, {"/home/bob/.steam/steam"});
    EXPECT_EQ(template_from_path(with_steam, "/home/bob/.steam/steam/steamapps/common"),
              "<steamRoot>/steamapps/common");
    EXPECT_EQ(expand_save_template(with_steam, "<steamRoot>/steamapps"), fs::path("/home/bob/.steam/steam/steamapps"));
    EXPECT_EQ(expand_save_template(ctx, "<winDocuments>/game"), std::nullopt);
    EXPECT_EQ(install_root_candidates(ctx).size(), 1u);
    // Passing no install replaces the "/games/x" already in ctx instead of keeping it, so the
    // count drops from one to zero.
    EXPECT_EQ(install_root_candidates(template_context_for_install(ctx, std::nullopt, std::nullopt)).size(), 0u);
  }
  {
    // A blank USERNAME counts as missing, and with no USER the name comes from the last part of
    // HOME, "carol".
    ScopedEnv env({{"HOME", "/home/carol"}, {"USERNAME", " "}, {"USER", nullptr}, {"XDG_CONFIG_HOME", nullptr}});
    const auto ctx = build_template_context(std::nullopt, {});
    EXPECT_EQ(ctx.username, "carol");
    EXPECT_EQ(ctx.xdg_config, fs::path("/home/carol/.config"));
  }
  {
    // Without HOME there is no base for the default config folder and no name to fall back on, so
    // these fields stay empty.
    ScopedEnv env({{"HOME", nullptr}, {"USERNAME", nullptr}, {"USER", nullptr}, {"XDG_CONFIG_HOME", nullptr}});
    const auto ctx = build_template_context(std::nullopt, {});
    EXPECT_FALSE(ctx.home);
    EXPECT_FALSE(ctx.username);
    EXPECT_FALSE(ctx.xdg_config);
    EXPECT_EQ(template_from_path(ctx, "/anything"), std::nullopt);
  }
}

TEST(TemplateContextTest, AnEmptyWineEnvironmentHasNoPrefix) {
  EXPECT_EQ(compat_prefix_of(platform::WindowsEnvironment{}), std::nullopt);
}

}  // namespace
}  // namespace pq::save_sync
