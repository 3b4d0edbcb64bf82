/*
 * Checks how a Wine prefix on disk is read as a Windows environment: drive letters become host
 * folders, Windows paths become host paths and back, and registry text gives known folders and
 * variables. Each test first builds a prefix with WinePrefixFixture, adding links, folders and
 * registry text, then opens it and queries the result. The last tests let process_default() find
 * the prefix through HOME and WINEPREFIX, so they change variables that the whole test process
 * shares.
 */
#include "platform/windows_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using testing::WinePrefixFixture;

// The lookup ignores case for parts that exist and answers with the spelling on disk, while parts
// that don't exist keep the spelling they were given. So C:\PROGRAM FILES\Game\new\Sub ends in
// Program Files/Game/new/Sub.
TEST(WindowsPaths, ToHostPath) {
  WinePrefixFixture wine;
  wine.file("drive_c/Program Files/Game/Game.exe", "MZ").folder("drive_c/users/anna/Saved Games");
  testing::TempDir data;
  fs::create_directories(data / "Games" / "Riven");
  wine.drive('d', data.path());
  const auto env = wine.open();
  const fs::path c = wine.prefix() / "drive_c";
  struct Case {
    const char* windows;
    std::optional<fs::path> host;
  };
  // A ".." at the root of a drive stays there: C:\..\..\etc\passwd gives etc/passwd inside
  // drive_c, not the host's own /etc/passwd. Only a path that names its drive and starts at that
  // drive's root has a host form. "C:" alone counts as the root, but "C:Program Files" depends on
  // a current folder and gives nothing, as do share paths and letters without a drive.
  const std::vector<Case> cases = {
      {"C:\\Program Files\\Game\\Game.exe", c / "Program Files/Game/Game.exe"},
      {"c:/program files/GAME/game.EXE", c / "Program Files/Game/Game.exe"},
      {"C:\\PROGRAM FILES\\Game\\new\\Sub", c / "Program Files/Game/new/Sub"},
      {"C:\\users\\ANNA\\saved games\\", c / "users/anna/Saved Games"},
      {"C:\\", c},
      {"C:", c},
      {"C:\\.\\users\\.\\anna", c / "users/anna"},
      {"C:\\..\\..\\etc\\passwd", c / "etc/passwd"},
      {"C:\\users\\..\\..\\..\\users", c / "users"},
      {"d:\\games\\riven", data.path() / "Games/Riven"},
      {"Z:\\", fs::path("/")},
      {"\\\\server\\share\\file", std::nullopt},
      {"\\Windows\\System32", std::nullopt},
      {"Program Files\\Game", std::nullopt},
      {"C:Program Files", std::nullopt},
      {"Q:\\nothing", std::nullopt},
      {"1:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [windows, host] : cases) {
    SCOPED_TRACE(windows);
    EXPECT_EQ(env.to_host_path(windows), host);
  }
}

TEST(WindowsPaths, DrivesFollowDosdevicesLinks) {
  WinePrefixFixture wine;
  testing::TempDir cdrom;
  wine.drive('e', cdrom.path()).drive('f', "../drive_c/mnt").folder("drive_c/mnt");
  // The target "absent" is never created, so the link itself exists but leads nowhere.
  fs::create_directory_symlink(wine.root() / "absent", wine.prefix() / "dosdevices" / "g:");
  const auto env = wine.open();
  EXPECT_EQ(env.drive_root('C'), wine.prefix() / "drive_c");
  EXPECT_EQ(env.drive_root('e'), cdrom.path());
  EXPECT_EQ(env.drive_root('F'), wine.prefix() / "drive_c" / "mnt") << "a relative link counts from dosdevices";
  EXPECT_EQ(env.drive_root('z'), fs::path("/"));
  EXPECT_EQ(env.drive_root('g'), std::nullopt) << "a dangling link is no drive";
  EXPECT_EQ(env.drive_root('h'), std::nullopt);
  EXPECT_EQ(env.drive_root('?'), std::nullopt);
}

// Where several drives contain a path, the closest one names it: Z: stands for the whole host, yet
// files below drive_c come out as C: and those below the data folder as D:. A relative host path
// belongs to no drive.
TEST(WindowsPaths, HostToWindowsAndBack) {
  WinePrefixFixture wine;
  wine.file("drive_c/windows/system32/kernel32.dll").file("drive_c/users/anna/AppData/Local/Game/save.dat");
  testing::TempDir data;
  fs::create_directories(data / "Lib" / "Game");
  wine.drive('d', data.path());
  const auto env = wine.open();
  const fs::path c = wine.prefix() / "drive_c";
  struct Case {
    fs::path host;
    std::optional<std::string> windows;
  };
  const std::vector<Case> cases = {
      {c / "windows/system32/kernel32.dll", "C:\\windows\\system32\\kernel32.dll"},
      {c / "users/anna/AppData/Local/Game/save.dat", "C:\\users\\anna\\AppData\\Local\\Game\\save.dat"},
      {c, "C:\\"},
      {c / "windows/../users/./anna/", "C:\\users\\anna"},
      {data.path() / "Lib/Game", "D:\\Lib\\Game"},
      {fs::path("/usr/share"), "Z:\\usr\\share"},
      {fs::path("relative/path"), std::nullopt},
  };
  for (const auto& [host, windows] : cases) {
    SCOPED_TRACE(host.string());
    const auto got = env.to_windows_path(host);
    EXPECT_EQ(got, windows);
    // The host path ending in a slash is left out of the round trip: lexically_normal() keeps that
    // slash, while to_host_path() answers without one, so the two would differ though they mean
    // the same folder.
    if (got && host.filename() != "") {
      EXPECT_EQ(env.to_host_path(*got), host.lexically_normal()) << "the round trip comes back";
    }
  }

  // Without a Z: drive, a path outside every drive has no Windows form.
  WinePrefixFixture bare;
  // The link has to go before open() is called below. What remains is C:, and /usr/share is not
  // inside it.
  fs::remove(bare.prefix() / "dosdevices" / "z:");
  EXPECT_EQ(bare.open().to_windows_path("/usr/share"), std::nullopt);
}

// Registry files double each backslash, and the C++ literal doubles it again, hence four here for
// one in a key name. The S-1-5-18 profile belongs to the system account and comes first, so a
// reader that took the first ProfileImagePath would get the wrong user. ProgramFiles is set to a
// different place than ProgramFilesDir to show which of the two is used.
constexpr const char* system_reg =
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList\\\\S-1-5-18]\n"
    "\"ProfileImagePath\"=str(2):\"%systemroot%\\\\system32\\\\config\\\\systemprofile\"\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList\\\\S-1-5-21-0-0-0-1000]\n"
    "\"ProfileImagePath\"=str(2):\"%SystemDrive%\\\\users\\\\anna\"\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion]\n"
    "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
    "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n"
    "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment]\n"
    "\"ProgramData\"=str(2):\"%SystemDrive%\\\\ProgramData\"\n"
    "\"ProgramFiles\"=\"D:\\\\Apps\"\n";

// "Personal" stands in both keys with different values, to show that User Shell Folders is
// preferred. "Desktop" stands only in Shell Folders, so it shows the fallback.
constexpr const char* user_reg =
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell Folders]\n"
    "\"Personal\"=str(2):\"%USERPROFILE%\\\\My Documents\"\n"
    "\"Local AppData\"=str(2):\"%USERPROFILE%\\\\Local Settings\"\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders]\n"
    "\"Desktop\"=\"C:\\\\users\\\\anna\\\\Bureau\"\n"
    "\"Personal\"=\"C:\\\\ignored\"\n";

// Three sources are tried for a folder: User Shell Folders, then Shell Folders, then a default
// below the profile, as for Downloads.
TEST(WindowsEnvironmentFolders, KnownFoldersAndVariablesOfAPrefix) {
  WinePrefixFixture wine;
  wine.system_reg(system_reg).user_reg(user_reg).folder("drive_c/users/anna/My Documents");
  const auto env = wine.open();
  const std::vector<std::pair<KnownFolder, std::string>> folders = {
      {KnownFolder::Profile, "C:\\users\\anna"},
      {KnownFolder::Documents, "C:\\users\\anna\\My Documents"},
      {KnownFolder::Desktop, "C:\\users\\anna\\Bureau"},
      {KnownFolder::Downloads, "C:\\users\\anna\\Downloads"},
      {KnownFolder::RoamingAppData, "C:\\users\\anna\\AppData\\Roaming"},
      {KnownFolder::LocalAppData, "C:\\users\\anna\\Local Settings"},
      {KnownFolder::LocalAppDataLow, "C:\\users\\anna\\LocalLow"},
      {KnownFolder::SavedGames, "C:\\users\\anna\\Saved Games"},
      {KnownFolder::UserProgramFiles, "C:\\users\\anna\\Local Settings\\Programs"},
  };
  for (const auto& [folder, windows] : folders) {
    SCOPED_TRACE(windows);
    EXPECT_EQ(env.known_folder(folder), windows);
  }
  EXPECT_EQ(env.known_folder_path(KnownFolder::Documents), wine.prefix() / "drive_c/users/anna/My Documents");

  EXPECT_EQ(env.variable("ProgramData"), "C:\\ProgramData");
  EXPECT_EQ(env.variable("programfiles"), "D:\\Apps") << "the Environment key comes first";
  // The Environment key has no such name, so the value comes from "ProgramFilesDir (x86)" under
  // CurrentVersion. PATH is in neither key, and the test process's own PATH is not used in its
  // place.
  EXPECT_EQ(env.variable("ProgramFiles(x86)"), "C:\\Program Files (x86)");
  EXPECT_EQ(env.variable("PATH"), std::nullopt);
}

TEST(WindowsEnvironmentFolders, WineDefaultsWithoutRegistryText) {
  WinePrefixFixture wine;
  // USER is set to a name that has no folder here, so the profile must be found among the folders
  // in users. Public is passed over, which leaves zoe.
  wine.folder("drive_c/users/Public").folder("drive_c/users/zoe");
  ::setenv("USER", "nobody-here", 1);
  const auto env = wine.open();
  EXPECT_EQ(env.known_folder(KnownFolder::Profile), "C:\\users\\zoe");
  EXPECT_EQ(env.known_folder(KnownFolder::LocalAppDataLow), "C:\\users\\zoe\\AppData\\LocalLow");
  EXPECT_EQ(env.known_folder(KnownFolder::UserProgramFiles), "C:\\users\\zoe\\AppData\\Local\\Programs");
  EXPECT_EQ(env.variable("ProgramData"), "C:\\ProgramData");
  EXPECT_EQ(env.variable("ProgramFiles"), "C:\\Program Files");
  EXPECT_EQ(env.variable("ProgramFiles(x86)"), "C:\\Program Files (x86)");

  WinePrefixFixture wine32;
  // The text holds no keys, only the header line that marks the prefix as 32-bit.
  wine32.system_reg("#arch=win32\n");
  EXPECT_EQ(wine32.open().variable("ProgramFiles(x86)"), std::nullopt) << "a 32-bit prefix has no x86 folder";
}

// Without a prefix the object can still be used: each query answers with nothing, even for values
// such as ProgramData that have a default inside a prefix.
TEST(WindowsEnvironmentFolders, NoPrefixGivesAnEmptyEnvironment) {
  testing::TempDir home;
  fs::create_directories(home / ".wine");  // no drive_c: not a prefix
  const char* old_home = std::getenv("HOME");
  // Copied because a later setenv() may invalidate the pointer that getenv() returned.
  const std::string saved_home = old_home ? old_home : "";
  ::unsetenv("WINEPREFIX");
  ::setenv("HOME", home.path().c_str(), 1);
  // HOME is put back before the checks below, so the search for a prefix has to be finished within
  // this call.
  const auto env = WindowsEnvironment::process_default();
  ::setenv("HOME", saved_home.c_str(), 1);

  EXPECT_EQ(env.prefix(), std::nullopt);
  EXPECT_FALSE(env.registry().open(RegistryRoot::LocalMachine, "Software"));
  EXPECT_EQ(env.drive_root('c'), std::nullopt);
  EXPECT_EQ(env.to_host_path("C:\\ProgramData"), std::nullopt);
  EXPECT_EQ(env.to_windows_path("/usr"), std::nullopt);
  EXPECT_EQ(env.known_folder(KnownFolder::Documents), std::nullopt);
  EXPECT_EQ(env.known_folder_path(KnownFolder::SavedGames), std::nullopt);
  EXPECT_EQ(env.variable("ProgramData"), std::nullopt);
}

// Both prefixes exist at the same time, which shows that WINEPREFIX wins over HOME. The one in
// HOME has nothing but a drive_c folder, and that is enough to count as a prefix.
TEST(WindowsEnvironmentFolders, ProcessDefaultFindsThePrefix) {
  WinePrefixFixture wine;
  wine.system_reg("[Software\\\\Marker]\n");
  testing::TempDir home;
  fs::create_directories(home / ".wine" / "drive_c");
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);

  ::setenv("WINEPREFIX", wine.prefix().c_str(), 1);
  const auto from_variable = WindowsEnvironment::process_default();
  ::unsetenv("WINEPREFIX");
  const auto from_home = WindowsEnvironment::process_default();
  ::setenv("HOME", saved_home.c_str(), 1);

  EXPECT_EQ(from_variable.prefix(), wine.prefix());
  // The Marker key is only in the fixture's registry, so finding it shows that the registry was
  // read from the same prefix.
  EXPECT_TRUE(from_variable.registry().open(RegistryRoot::LocalMachine, "Software\\Marker"));
  EXPECT_EQ(from_home.prefix(), home / ".wine");
}

}  // namespace
}  // namespace pq::platform
