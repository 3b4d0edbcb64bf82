/*
 * Checks how one Steam cloud save rule, given as a VDF object, becomes save templates, one for
 * each platform where its root and path can be resolved. Small builders make the rules and
 * overrides directly, so no file is parsed. The tables compare results through shape, which keeps
 * platform and path; pattern and glob flag have a test of their own. The last test checks the
 * platform and root lookups by themselves.
 */
#include "launchers/steam_templates.hpp"

#include <gtest/gtest.h>

namespace pq::launchers {
namespace {

using save_sync::SaveTemplate;

VdfValue text(std::string value) {
  VdfValue v;
  v.kind = VdfValue::Kind::Text;
  v.text = std::move(value);
  return v;
}

// The kind is left at its default, which has to be the object kind for these rules to be read.
VdfValue object(std::vector<VdfChild> children) {
  VdfValue v;
  v.children = std::move(children);
  return v;
}

// Two overloads let a table write a text or a nested object as the value; a string literal picks
// this one.
VdfChild kv(std::string name, std::string value) { return {std::move(name), text(std::move(value))}; }
VdfChild kv(std::string name, VdfValue value) { return {std::move(name), std::move(value)}; }

// "os" and path template of each template, in order.
std::vector<std::pair<std::string, std::string>> shape(const std::vector<SaveTemplate>& ts) {
  // Pattern, glob flag and kind are dropped here, so a table built on this does not notice changes
  // to them.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : ts) out.emplace_back(t.os, t.path_template);
  return out;
}

using Shape = std::vector<std::pair<std::string, std::string>>;

TEST(SteamTemplates, RulesWithoutOverrides) {
  struct Case {
    const char* name;
    VdfValue rule;
    // The id matters only for the cloud documents root, where 480 becomes part of the path.
    std::uint32_t app = 0;
    Shape expected;
  };
  // Without a platforms key, the root decides: gameinstall yields all three platforms,
  // WinMyDocuments just windows. A key that is present but empty or unknown yields none. Paths are
  // split at both kinds of slash and each segment is trimmed, so "./saves//slot 1 " becomes
  // saves/slot 1. A parent segment or an unresolved placeholder drops the template instead of
  // being passed on as text.
  const std::vector<Case> cases = {
      {"documents root is for windows only",
       object({kv("root", "WinMyDocuments"), kv("path", "My Games\\Sample\\Saves")}),
       0,
       {{"windows", "<winDocuments>/My Games/Sample/Saves"}}},
      {"install root for every platform",
       object({kv("root", "gameinstall"), kv("path", "save")}),
       0,
       {{"windows", "<install>/save"}, {"macos", "<install>/save"}, {"linux", "<install>/save"}}},
      {"cloud documents of the app",
       object({kv("root", "SteamCloudDocuments"), kv("path", ""), kv("platforms", "linux")}),
       480,
       {{"linux", "<steamUserdata>/480/remote"}}},
      {"account placeholder",
       object({kv("root", "gameinstall"), kv("path", "saves/{64BitSteamID}"), kv("platforms", "win")}),
       0,
       {{"windows", "<install>/saves/<steamId64>"}}},
      {"other placeholders drop the platform", object({kv("root", "gameinstall"), kv("path", "saves/{Other}")}), 0, {}},
      {"segments trimmed, dots and empties dropped",
       object({kv("root", "gameinstall"), kv("path", "./saves//slot 1 "), kv("platforms", "windows")}),
       0,
       {{"windows", "<install>/saves/slot 1"}}},
      {"platform list",
       object({kv("root", "gameinstall"), kv("platforms", "Windows, MacOS")}),
       0,
       {{"windows", "<install>"}, {"macos", "<install>"}}},
      {"all",
       object({kv("root", "gameinstall"), kv("platforms", " ALL ")}),
       0,
       {{"windows", "<install>"}, {"macos", "<install>"}, {"linux", "<install>"}}},
      {"unknown platforms", object({kv("root", "gameinstall"), kv("platforms", "amiga")}), 0, {}},
      {"empty platforms", object({kv("root", "gameinstall"), kv("platforms", "")}), 0, {}},
      {"platforms as an object",
       object({kv("root", "gameinstall"), kv("platforms", object({kv("1", "linux"), kv("2", object({}))}))}),
       0,
       {{"linux", "<install>"}}},
      {"unknown root", object({kv("root", "WinProgramData"), kv("path", "x")}), 0, {}},
      {"blank root", object({kv("root", "  "), kv("path", "x")}), 0, {}},
      {"no root", object({kv("path", "x")}), 0, {}},
      {"parent segment is refused", object({kv("root", "gameinstall"), kv("path", "../x")}), 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(save_templates_from_ufs_rule(c.rule, {}, c.app)), c.expected) << c.name;
}

TEST(SteamTemplates, PatternAndGlob) {
  auto ts = save_templates_from_ufs_rule(
      object({kv("root", "gameinstall"), kv("path", "saves/*"), kv("pattern", "*.sav"), kv("platforms", "linux")}), {},
      0);
  ASSERT_EQ(ts.size(), 1u);
  // The star in the path makes this a glob.
  EXPECT_EQ(ts[0], (SaveTemplate{"linux", "<install>/saves/*", "*.sav", true, "save"}));
  ts = save_templates_from_ufs_rule(
      object({kv("root", "gameinstall"), kv("path", "saves"), kv("pattern", "*"), kv("platforms", "linux")}), {}, 0);
  ASSERT_EQ(ts.size(), 1u);
  // A star in the pattern alone does not count: the flag describes the path.
  EXPECT_FALSE(ts[0].is_glob);
  ts = save_templates_from_ufs_rule(object({kv("root", "gameinstall"), kv("pattern", "  "), kv("platforms", "linux")}),
                                    {}, 0);
  ASSERT_EQ(ts.size(), 1u);
  // A blank pattern is treated like a missing one.
  EXPECT_EQ(ts[0].pattern, std::nullopt);
}

TEST(SteamTemplates, RootOverrides) {
  // On its own this rule gives a template for windows alone, so any macos result below comes from
  // an override.
  const VdfValue rule = object({kv("root", "WinMyDocuments"), kv("path", "Saves")});
  // Each override gets the same key "0", so position in the list, not the name, sets their order.
  auto override_of = [](std::vector<VdfChild> children) { return VdfChild{"0", object(std::move(children))}; };
  struct Case {
    const char* name;
    std::vector<VdfChild> overrides;
    Shape expected;
  };
  // Overrides are applied per platform before the root is resolved. With "<>" MacOS, windows gets
  // a mac root and macos keeps the windows one, so neither resolves and the list is empty. An
  // override without os is skipped unless the comparison is not-equal. addpath goes in front of
  // the rule's path, giving Extra/Saves. A transform with an empty find text changes nothing. In
  // the last case win64 counts as windows, so both overrides match and Two replaces One.
  const std::vector<Case> cases = {
      {"mac gets its own root and path",
       {override_of({kv("root", "WinMyDocuments"), kv("os", "MacOS"), kv("useinstead", "MacAppSupport"),
                     kv("addpath", "Sample")})},
       {{"windows", "<winDocuments>/Saves"}, {"macos", "<macAppSupport>/Sample/Saves"}}},
      {"not-equal applies elsewhere",
       {override_of({kv("root", "WinMyDocuments"), kv("os", "MacOS"), kv("oscompare", "<>"),
                     kv("useinstead", "MacAppSupport")})},
       {}},
      {"!= as well",
       {override_of({kv("root", "WinMyDocuments"), kv("os", "MacOS"), kv("oscompare", "!="),
                     kv("useinstead", "MacAppSupport")})},
       {}},
      {"no os applies only with not-equal",
       {override_of({kv("root", "WinMyDocuments"), kv("useinstead", "WinSavedGames")})},
       {{"windows", "<winDocuments>/Saves"}}},
      {"no os with not-equal",
       {override_of({kv("root", "WinMyDocuments"), kv("oscompare", "<>"), kv("useinstead", "WinSavedGames")})},
       {{"windows", "<winSavedGames>/Saves"}}},
      {"root matches ignoring case",
       {override_of({kv("root", "winmydocuments"), kv("os", "windows"), kv("addpath", "Extra")})},
       {{"windows", "<winDocuments>/Extra/Saves"}}},
      {"white space differs",
       {override_of({kv("root", "WinMyDocuments "), kv("os", "windows"), kv("addpath", "Extra")})},
       {{"windows", "<winDocuments>/Saves"}}},
      {"transforms",
       {override_of({kv("root", "WinMyDocuments"), kv("os", "windows"),
                     kv("pathtransforms", object({kv("0", object({kv("find", "Saves"), kv("replace", "SaveData")})),
                                                  kv("1", object({kv("find", ""), kv("replace", "x")}))}))})},
       {{"windows", "<winDocuments>/SaveData"}}},
      {"later overrides win",
       {override_of({kv("root", "WinMyDocuments"), kv("os", "windows"), kv("addpath", "One")}),
        override_of({kv("root", "WinMyDocuments"), kv("os", "win64"), kv("addpath", "Two")})},
       {{"windows", "<winDocuments>/Two/Saves"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shape(save_templates_from_ufs_rule(rule, c.overrides, 0)), c.expected) << c.name;
}

TEST(SteamTemplates, PlatformNamesAndRootTokens) {
  // Names are trimmed and compared without case. "all" is not a platform and gives nullopt here,
  // although a rule's platforms list accepts it and expands it to all three.
  for (auto [name, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{{" Win32 ", "windows"},
                                                                                           {"WIN64", "windows"},
                                                                                           {"OSX", "macos"},
                                                                                           {"macosx", "macos"},
                                                                                           {"Linux", "linux"},
                                                                                           {"", std::nullopt},
                                                                                           {"all", std::nullopt},
                                                                                           {"ps3", std::nullopt}})
    EXPECT_EQ(normalize_steam_platform(name), want) << name;
  // Blanks around a root name are ignored here, while the match between an override's root and the
  // rule's root does count them.
  EXPECT_EQ(steam_root_token(" WinAppDataLocalLow ", 0), "<winLocalLow>");
  EXPECT_EQ(steam_root_token("LinuxXdgDataHome", 0), "<xdgData>");
  EXPECT_EQ(steam_root_token("SteamCloudDocuments", 7), "<steamUserdata>/7/remote");
  // An unknown root has no token, which is what leaves such a rule without templates.
  EXPECT_EQ(steam_root_token("App", 0), std::nullopt);
}

}  // namespace
}  // namespace pq::launchers
