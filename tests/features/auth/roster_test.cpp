/*
 * Checks the roster of remembered accounts at the level of its file: where it lies, its exact
 * text, what a missing or damaged file reads as, and which errors a bad location gives. Each file
 * test works in its own temporary folder and looks at the disk directly, next to what RosterFile
 * reports. Two further tests cover the sort order of accounts and the credential service name
 * derived from the application identifier.
 */
#include "auth/roster.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "support/temp_dir.hpp"

namespace pq::auth {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "com.example.test";

// The identifier is passed as a function and names the subfolder, so the file lies at
// root/com.example.test/accounts-roster.json.
RosterFile roster_in(const fs::path& root) {
  return RosterFile(root, [] { return std::string(kId); });
}

// Binary mode writes the bytes unchanged on each platform. The temporary stream closes at the end
// of the statement, so the file is complete before the next read.
void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(RosterFile, UnreadableFilesReadAsEmptyAndDamagedOnesAreKeptAside) {
  pq::testing::TempDir dir;
  auto roster = roster_in(dir.path());
  const fs::path file = dir.path() / kId / "accounts-roster.json";
  EXPECT_EQ(roster.read(), AccountsRoster{});  // missing; the folder is created
  EXPECT_TRUE(fs::is_directory(file.parent_path()));

  // After the blank text come a wrong top-level type, a text that breaks off, and an active
  // account that is a number.
  for (std::string_view text : {"", "[]", "{\"accounts\": [", "{\"active\":1,\"accounts\":[]}"}) {
    put(file, text);
    EXPECT_EQ(roster.read(), AccountsRoster{}) << text;
  }
  // The three non-blank texts were moved aside, never overwritten.
  int kept = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    // rfind with position 0 matches only at the start, which makes it a prefix test.
    if (e.path().filename().string().rfind("accounts-roster.json.corrupt-", 0) == 0) ++kept;
  }
  EXPECT_EQ(kept, 3);
  // Numbering starts at 1 with the first text that was moved aside.
  EXPECT_EQ(read_file(file.parent_path() / "accounts-roster.json.corrupt-1").value(), "[]");
}

// The text is compared byte for byte: absent fields are written as null and not left out, and
// there is no newline at the end.
TEST(RosterFile, WritesPrettyTextWithNullsAndReadsItBack) {
  pq::testing::TempDir dir;
  auto roster = roster_in(dir.path());
  RememberedAccount a{"u1", "a@b.c", std::nullopt, "ann", std::nullopt, 100};
  ASSERT_TRUE(roster.write(std::nullopt, {a}).ok());
  const std::string expected =
      "{\n"
      "  \"active\": null,\n"
      "  \"accounts\": [\n"
      "    {\n"
      "      \"id\": \"u1\",\n"
      "      \"email\": \"a@b.c\",\n"
      "      \"name\": null,\n"
      "      \"pseudo\": \"ann\",\n"
      "      \"avatar_url\": null,\n"
      "      \"created_at\": 100\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(read_file(dir.path() / kId / "accounts-roster.json").value(), expected);
  EXPECT_EQ(roster.read(), (AccountsRoster{std::nullopt, {a}}));

  // Writing no accounts over a file that has one is allowed at this level, and the empty list
  // stays on one line.
  ASSERT_TRUE(roster.write(std::nullopt, {}).ok());
  EXPECT_EQ(read_file(dir.path() / kId / "accounts-roster.json").value(),
            "{\n  \"active\": null,\n  \"accounts\": []\n}");
}

TEST(RosterFile, PathErrors) {
  RosterFile nowhere(std::nullopt, [] { return std::string(kId); });
  EXPECT_EQ(nowhere.path().error().display(), "Keyring error: No application data directory");
  // write passes on the error of path unchanged.
  EXPECT_EQ(nowhere.write(std::nullopt, {}).error().display(), "Keyring error: No application data directory");

  pq::testing::TempDir dir;
  // A plain file takes the place of the root folder, so the subfolder cannot be created in it.
  put(dir.path() / "blocker", "a file where the folder should be");
  auto blocked = roster_in(dir.path() / "blocker");
  auto st = blocked.write(std::nullopt, {});
  ASSERT_FALSE(st.ok());
  // Only the fixed beginning is compared; the detail after it is left open.
  EXPECT_EQ(st.error().display().rfind("Keyring error: Failed to create app data dir: ", 0), 0u)
      << st.error().display();
}

// b1 and b2 share the time 200 and must keep their input order, which an unstable sort would not
// guarantee.
TEST(RosterFile, LoadOrderIsByCreationTimeAndStable) {
  std::vector<RememberedAccount> accounts{
      {"c", {}, {}, {}, {}, 300}, {"a", {}, {}, {}, {}, 100}, {"b1", {}, {}, {}, {}, 200}, {"b2", {}, {}, {}, {}, 200}};
  sort_roster_accounts(accounts);
  std::vector<std::string> ids;
  for (const auto& a : accounts) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b1", "b2", "c"}));
}

// The main identifier gets the plain service name. Others have their full identifier appended
// after "@", so two builds never share credential entries.
TEST(CredentialService, NameFollowsTheIdentifier) {
  EXPECT_EQ(service_name_for("com.kolvat.pylora-quenfel-desktop"), "pylora-quenfel");
  EXPECT_EQ(service_name_for("com.kolvat.pylora-quenfel-beta"), "pylora-quenfel@com.kolvat.pylora-quenfel-beta");
  EXPECT_EQ(AppIdentifier().credential_service_name(), "pylora-quenfel");
  const AppIdentifier other("com.example.other");
  EXPECT_EQ(other.value(), "com.example.other");
  EXPECT_EQ(other.credential_service_name(), "pylora-quenfel@com.example.other");
}

}  // namespace
}  // namespace pq::auth
