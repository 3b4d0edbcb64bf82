/*
 * Builds a small data folder on the real file system and checks which paths can be opened as
 * assets. A request first passes resolve_asset_path, which turns it into a real path within the
 * scope, and that path then goes to open_asset_file, which judges what lies there at that moment.
 * The tests cover each step alone and the gap between the two, in which the file or its folder is
 * exchanged.
 */
#include "assets/asset_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assets/policy.hpp"
#include "support/temp_dir.hpp"

namespace pq::assets {
namespace {

namespace fs = std::filesystem;

// Stops at the end of the file and on a read error alike, so an error shows up as text that is too
// short.
std::string read_all(AssetFile& file) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The paths are built from one another in declaration order: dir, then data, then media and
// secret.
struct AssetFiles : ::testing::Test {
  testing::TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path media = data / "cache/acc1/media";
  fs::path secret = data / "cache/acc1/library.db";

  void SetUp() override {
    fs::create_directories(media);
    std::ofstream(media / "cover.png") << "cover bytes";
    std::ofstream(secret) << "database";
  }
};

TEST_F(AssetFiles, OpensOnlyRegularFilesAndFollowsNoLink) {
  ASSERT_EQ(::mkfifo((media / "pipe.png").c_str(), 0600), 0);
  fs::create_directory(media / "folder.png");
  fs::create_symlink(media / "cover.png", media / "link.png");
  fs::create_directories(data / "real/media");
  std::ofstream(data / "real/media/deep.png") << "x";
  fs::create_directory_symlink(data / "real", data / "linked");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (media / "sock.png").string();
  // The strict comparison leaves room for a terminating zero. copy() does not write one; it comes
  // from the zeroed addr.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  // Binding is what creates the socket file in the media folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    fs::path path;
    bool opens;
  } cases[] = {
      {media / "cover.png", true},    {media / "pipe.png", false},  // would wait for a writer
      {media / "sock.png", false},    {media / "folder.png", false},
      {media / "link.png", false},    {data / "linked/media/deep.png", false},  // a folder of the path is a link
      {media / "missing.png", false}, {fs::path("cache/acc1/media/cover.png"), false},  // not absolute
  };
  for (const auto& c : cases) {
    auto file = open_asset_file(c.path);
    EXPECT_EQ(file.ok(), c.opens) << c.path;
  }
  ::close(sock);
  auto file = open_asset_file(media / "cover.png");
  ASSERT_TRUE(file.ok());
  // "cover bytes" is 11 bytes long.
  EXPECT_EQ(file.value().size(), 11u);
  EXPECT_EQ(read_all(file.value()), "cover bytes");
}

// The scope check resolves the request to a real path; what lies at that path
// may change before it is opened. A link or a FIFO put there is refused.
TEST_F(AssetFiles, RefusesWhatWasSwappedInAfterTheCheck) {
  // Each change is made after the path was resolved and once opened, with the path string itself
  // unchanged.
  struct Swap {
    const char* what;
    void (*apply)(AssetFiles&);
  } swaps[] = {
      {"the file for a link to the database",
       [](AssetFiles& t) {
         fs::remove(t.media / "cover.png");
         fs::create_symlink(t.secret, t.media / "cover.png");
       }},
      {"the file for a FIFO",
       [](AssetFiles& t) {
         fs::remove(t.media / "cover.png");
         ASSERT_EQ(::mkfifo((t.media / "cover.png").c_str(), 0600), 0);
       }},
      {"the media folder for a link to a folder with the same name in it",
       [](AssetFiles& t) {
         fs::create_directories(t.dir.path() / "elsewhere");
         std::ofstream(t.dir.path() / "elsewhere/cover.png") << "not ours";
         fs::rename(t.media, t.media.parent_path() / "moved");
         fs::create_directory_symlink(t.dir.path() / "elsewhere", t.media);
       }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.what);
    // Every round starts from a fresh tree, since the previous swap left a link, a FIFO or a moved
    // folder behind. SetUp is called again to rebuild it.
    fs::remove_all(data);
    fs::remove_all(dir.path() / "elsewhere");
    SetUp();
    auto resolved = resolve_asset_path(data, (media / "cover.png").string());
    ASSERT_TRUE(resolved.has_value());
    // Opening works before the swap, so the refusal afterwards can only come from the swap.
    ASSERT_TRUE(open_asset_file(*resolved).ok());
    swap.apply(*this);
    EXPECT_FALSE(open_asset_file(*resolved).ok());
  }
}

TEST_F(AssetFiles, ResolvesOnlyWhatTheScopeAdmits) {
  // The ".." is resolved away, and the answer is the canonical path.
  EXPECT_EQ(resolve_asset_path(data, (media / "../media/cover.png").string()), fs::canonical(media / "cover.png"));
  EXPECT_EQ(resolve_asset_path(data, secret.string()), std::nullopt);
}

}  // namespace
}  // namespace pq::assets
