// Block transfers against a loopback server: what is fetched and written,
// what is refused, and the exact texts of each failure.
#include "save_sync/shared/blocks.hpp"
#include "save_sync/restore/rebuilt_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/hash.hpp"
#include "core/try.hpp"
#include "fakes/fake_backend.hpp"
#include "runtime/runtime.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::FakeReply;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TransferSettings quick_settings() {
  TransferSettings s;
  s.connect_timeout = std::chrono::milliseconds(2000);
  s.stall_time = std::chrono::seconds(1);
  return s;
}

class TransferTest : public ::testing::Test {
 protected:
  rt::Runtime runtime;
  FakeBackend server;
  TempDir dir;

  DownloadJob job_for(const std::string& bytes, const std::string& path, std::uint64_t size) {
    auto hash = sha256_hex(bytes);
    return DownloadJob{hash, server.origin() + path, dir.path() / hash, size};
  }
  // The job for BYTES, served at ROUTE followed by their hash, written at
  // the places PLACES gives that hash in the files made under INTO, and
  // telling CHECK how far it is written and once it is stored, as the
  // restore's jobs do.
  DownloadJob placed_job_for(const std::string& bytes, const std::string& route, const fs::path& into,
                             const std::map<std::string, std::vector<BlockPlace>>& places, VersionFileCheck& check) {
    const std::string hash = sha256_hex(bytes);
    return DownloadJob{hash,
                       server.origin() + route + hash,
                       into / "unused",
                       bytes.size(),
                       places.at(hash),
                       [&check, hash] { check.block_stored(hash); },
                       [&check, hash](std::uint64_t n) { check.block_written(hash, n); }};
  }
  api::ApiStatus download(std::vector<DownloadJob> jobs, std::vector<std::uint64_t>* sizes = nullptr,
                          TransferSettings settings = quick_settings()) {
    JobDone done = [sizes](std::uint64_t n) {
      if (sizes) sizes->push_back(n);
    };
    return runtime.block_on(download_version_files(settings, std::move(jobs), done));
  }
};

TEST_F(TransferTest, BlocksAreFetchedCheckedAndStoredByHash) {
  std::map<std::string, std::string> blobs{{"/b/1", "first block"}, {"/b/2", "second"}, {"/b/3", "third!"}};
  for (auto& [path, body] : blobs) server.route("GET", path, FakeReply::text(200, body));
  std::vector<DownloadJob> jobs;
  for (auto& [path, body] : blobs) jobs.push_back(job_for(body, path, body.size()));
  std::vector<std::uint64_t> sizes;
  auto done = download(jobs, &sizes);
  ASSERT_TRUE(done.ok()) << done.error();
  for (auto& [path, body] : blobs) EXPECT_EQ(slurp(dir.path() / sha256_hex(body)), body);
  std::uint64_t total = 0;
  for (auto n : sizes) total += n;
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_EQ(total, 11u + 6u + 6u);
  // No header of the backend goes to a block address.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.has_header("authorization"));
}

TEST_F(TransferTest, ABlockThatHashesDifferentlyIsNeverWritten) {
  server.route("GET", "/b/1", FakeReply::text(200, "not what was promised"));
  auto job = job_for("the promised bytes", "/b/1", 18);
  auto done = download({job});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "A block of this save did not survive the download.");
  EXPECT_FALSE(fs::exists(job.target));
}

TEST_F(TransferTest, FailuresCarryTheirTextsAndKinds) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string text_start;
    bool offline;
  };
  std::vector<Case> cases{
      {"404", FakeReply::text(404, "gone"), "The download failed with HTTP 404 Not Found", false},
      {"503", FakeReply::text(503, "busy"), "The download failed with HTTP 503 Service Unavailable", false},
      {"stall", FakeReply::hang(), "Request failed: ", true},
      {"reset", FakeReply::reset(), "Request failed: ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("GET", "/b/x", c.reply);
    auto done = download({job_for("x", "/b/x", 1)});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text().rfind(c.text_start, 0), 0u) << done.error().text();
    EXPECT_EQ(done.error().kind() == api::ErrorKind::Offline, c.offline) << done.error().text();
    if (c.offline) {
      EXPECT_TRUE(done.error().text().ends_with("[pylora:offline]"));
    }
  }
}

TEST_F(TransferTest, RefusedPortIsOfflineAndPlainHttpElsewhereIsRefused) {
  auto refused = download(
      {DownloadJob{sha256_hex("x"), "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/b",
                   dir.path() / "x", 1}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), api::ErrorKind::Offline);
  EXPECT_TRUE(refused.error().text().ends_with("[pylora:offline]"));

  for (std::string url : {"http://blobs.example.com/b", "ftp://127.0.0.1/b", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    auto done = download({DownloadJob{sha256_hex("x"), url, dir.path() / "x", 1}});
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().kind(), api::ErrorKind::Offline);
    EXPECT_EQ(done.error().text().rfind("Request failed: ", 0), 0u);
  }
}

TEST_F(TransferTest, ABodyLargerThanTheLargestBlockIsRefused) {
  server.route("GET", "/big", FakeReply::text(200, std::string(kLargestBlock + 1, 'a')));
  auto done = download({job_for(std::string(kLargestBlock + 1, 'a'), "/big", 1)});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text().rfind("Request failed: ", 0), 0u);
}

TEST_F(TransferTest, TheFirstFailureStopsTheStreamAndLaterJobsAreNotStarted) {
  server.route("GET", "/bad", FakeReply::text(500, ""));
  std::vector<DownloadJob> jobs{job_for("x", "/bad", 1)};
  for (int i = 0; i < 20; ++i) {
    std::string body = "block " + std::to_string(i);
    server.route("GET", "/ok/" + std::to_string(i), FakeReply::text(200, body).after(std::chrono::milliseconds(50)));
    jobs.push_back(job_for(body, "/ok/" + std::to_string(i), body.size()));
  }
  auto done = download(jobs);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "The download failed with HTTP 500 Internal Server Error");
  // At most the jobs in flight beside the failed one were asked for.
  EXPECT_LE(server.request_count(), kBlocksInFlight + 1);
}

TEST(WriteVersionFiles, FilesAreTheirBlocksInChunkOrderCheckedAgainstTheirHash) {
  TempDir dir;
  const std::string a = "alpha-", b = "beta";
  std::map<std::string, std::string> staged{{sha256_hex(a), a}, {sha256_hex(b), b}};
  BlockReader reader = [&](const std::string& h) -> Result<std::string> {
    auto it = staged.find(h);
    if (it == staged.end()) return err("A block of this save is missing: gone");
    return it->second;
  };
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  std::vector<FileEntry> files{
      {"twice.sav", 12, sha256_hex(a + a), {Chunk{sha256_hex(a), 6, 0}, Chunk{sha256_hex(a), 6, 6}}},
      {"sub/two.sav", 10, sha256_hex(a + b), {Chunk{sha256_hex(a), 6, 0}, Chunk{sha256_hex(b), 4, 6}}},
      {"empty.sav", 0, sha256_hex(""), {}},
  };
  ASSERT_TRUE(write_version_files(files, dir.path(), reader).ok());
  EXPECT_EQ(slurp(dir / "twice.sav"), a + a);
  EXPECT_EQ(slurp(dir.path() / "sub" / "two.sav"), a + b);
  EXPECT_TRUE(fs::exists(dir / "empty.sav"));
  EXPECT_EQ(fs::file_size(dir / "empty.sav"), 0u);

  struct Case {
    const char* name;
    FileEntry file;
    std::string text;
  };
  std::vector<Case> cases{
      {"wrong size",
       {"w.sav", 6, sha256_hex(a), {Chunk{sha256_hex(a), 5, 0}}},
       "A block of w.sav came back the wrong size."},
      {"wrong hash",
       {"h.sav", 6, sha256_hex(b), {Chunk{sha256_hex(a), 6, 0}}},
       "h.sav did not survive the download intact."},
      {"missing",
       {"m.sav", 1, sha256_hex("z"), {Chunk{sha256_hex("z"), 1, 0}}},
       "A block of this save is missing: gone"},
      {"climbing", {"../out.sav", 0, sha256_hex(""), {}}, "This save carries an unsafe file path: ../out.sav"},
      {"rooted", {"/etc/out.sav", 0, sha256_hex(""), {}}, "This save carries an unsafe file path: /etc/out.sav"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_version_files(std::vector<FileEntry>{c.file}, dir.path(), reader);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.text);
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "out.sav"));
}

// The blocks written straight into the files as they arrive make the same
// files as putting them together from staged blocks, and the same refusals,
// the first file in the list's order named.
TEST_F(TransferTest, BlocksWrittenInPlaceMakeTheSameFilesAndRefusals) {
  const std::string a = "alpha-", b = "beta";
  for (const std::string& block : {a, b}) server.route("GET", "/b/" + sha256_hex(block), FakeReply::text(200, block));
  auto rebuild = [&](const std::vector<save_blocks::FileEntry>& files, const fs::path& into) -> Status {
    fs::create_directories(into);
    std::vector<fs::path> made;
    PQ_TRY_STATUS(create_version_files(files, into, made));
    std::vector<DownloadJob> jobs;
    for (auto& [hash, places] : version_block_places(files, made))
      jobs.push_back(DownloadJob{hash, server.origin() + "/b/" + hash, into / "unused", 0, places});
    auto fetched = download(jobs);
    if (!fetched.ok()) return err(fetched.error().text());
    return check_version_files(files, made);
  };
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  const std::vector<FileEntry> files{
      {"twice.sav", 12, sha256_hex(a + a), {Chunk{sha256_hex(a), 6, 0}, Chunk{sha256_hex(a), 6, 6}}},
      {"sub/two.sav", 10, sha256_hex(a + b), {Chunk{sha256_hex(a), 6, 0}, Chunk{sha256_hex(b), 4, 6}}},
      {"empty.sav", 0, sha256_hex(""), {}},
  };
  ASSERT_TRUE(files_can_be_written_in_place(files));
  auto built = rebuild(files, dir / "ok");
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(testing::tree(dir / "ok"),
            (std::map<std::string, std::string>{{"twice.sav", a + a}, {"sub/two.sav", a + b}, {"empty.sav", ""}}));

  const FileEntry good{"g.sav", 4, sha256_hex(b), {Chunk{sha256_hex(b), 4, 0}}};
  auto wrong_hash = [&](const char* name) { return FileEntry{name, 6, sha256_hex(b), {Chunk{sha256_hex(a), 6, 0}}}; };
  struct Case {
    const char* name;
    std::vector<FileEntry> files;
    std::string text;
  };
  const std::vector<Case> cases{
      {"wrong size",
       {good, {"w.sav", 6, sha256_hex(a), {Chunk{sha256_hex(a), 5, 0}}}},
       "A block of w.sav came back the wrong size."},
      {"wrong hash", {good, wrong_hash("h.sav")}, "h.sav did not survive the download intact."},
      {"the first of several wrong files",
       {good, good, wrong_hash("h1.sav"), good, good, wrong_hash("h2.sav"), good, wrong_hash("h3.sav")},
       "h1.sav did not survive the download intact."},
      {"climbing", {good, {"../out.sav", 0, sha256_hex(""), {}}}, "This save carries an unsafe file path: ../out.sav"},
      {"rooted", {{"/etc/out.sav", 0, sha256_hex(""), {}}}, "This save carries an unsafe file path: /etc/out.sav"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files of a case have names of their own.
    std::vector<FileEntry> named = c.files;
    for (std::size_t i = 0; i < named.size(); ++i)
      if (named[i].path == "g.sav") named[i].path = "g" + std::to_string(i) + ".sav";
    auto got = rebuild(named, dir / ("case" + std::to_string(n++)) / "files");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.text);
  }
  EXPECT_FALSE(fs::exists(dir / "out.sav"));
  EXPECT_FALSE(files_can_be_written_in_place(std::vector<FileEntry>{good, good})) << "a path that comes twice";
}

// Each file is checked once it is whole, two whole files read side by side,
// a file waiting for the next one or for the end of the download: whatever
// order the blocks arrive in, each file is checked against its hash, and a
// bad block ends the download.
TEST_F(TransferTest, FilesAreCheckedWhateverOrderTheirBlocksArriveIn) {
  auto pattern = [](std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return out;
  };
  // Blocks of 300 KiB, each arriving in many pieces.
  std::vector<std::string> blocks;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) blocks.push_back(pattern(300u << 10, seed));
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  auto file_of = [&](std::string path, std::vector<std::size_t> order) {
    FileEntry file{std::move(path), 0, "", {}};
    std::string bytes;
    for (std::size_t b : order) {
      file.chunks.push_back(Chunk{sha256_hex(blocks[b]), blocks[b].size(), bytes.size()});
      bytes += blocks[b];
    }
    file.size_bytes = bytes.size();
    file.sha256 = sha256_hex(bytes);
    return std::pair(file, bytes);
  };
  const auto [world, world_bytes] = file_of("world.sav", {0, 1, 2});
  const auto [other, other_bytes] = file_of("other.sav", {3, 1});
  const std::vector<FileEntry> files{world, other};
  struct Case {
    const char* name;
    std::vector<int> delay_ms;          // by block: how long its answer waits
    std::vector<std::size_t> sequence;  // the blocks fetched, one download each, in this order; empty: all at once
    int bad = -1;                       // a block whose bytes differ half way through
  };
  const std::vector<Case> cases{
      {"one after another, in order", {0, 0, 0, 0}, {0, 1, 2, 3}},
      {"one after another, last first", {0, 0, 0, 0}, {3, 2, 1, 0}},
      {"at once, the first block last", {150, 0, 0, 0}, {}},
      {"at once, the middle block last", {0, 150, 0, 0}, {}},
      {"at once", {0, 0, 0, 0}, {}},
      {"at once, the first block bad", {0, 0, 0, 0}, {}, 0},
      {"at once, a later block bad", {0, 0, 50, 0}, {}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path into = dir / ("order" + std::to_string(n++));
    fs::create_directories(into);
    std::vector<fs::path> made;
    ASSERT_TRUE(create_version_files(files, into, made).ok());
    VersionFileCheck check(files, made);
    const auto places = version_block_places(files, made);
    std::vector<DownloadJob> jobs;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::string hash = sha256_hex(blocks[b]);
      std::string body = blocks[b];
      if (c.bad == int(b)) body[body.size() / 2] ^= 0x01;
      server.route("GET", "/f/" + hash, FakeReply::text(200, body).after(std::chrono::milliseconds(c.delay_ms[b])));
      jobs.push_back(placed_job_for(blocks[b], "/f/", into, places, check));
    }
    api::ApiStatus fetched;
    if (c.sequence.empty())
      fetched = download(jobs);
    else
      for (std::size_t b : c.sequence)
        if (fetched.ok()) fetched = download({jobs[b]});
    if (c.bad >= 0) {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error().text(), "A block of this save did not survive the download.");
      check.abandon();
      continue;
    }
    ASSERT_TRUE(fetched.ok()) << fetched.error().text();
    auto checked = check.finish();
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(slurp(made[0]), world_bytes);
    EXPECT_EQ(slurp(made[1]), other_bytes);
  }
}

// A file whose blocks, each sound, do not make its hash fails its check,
// whether its blocks came one at a time or at once.
TEST_F(TransferTest, AFileWhoseBytesDoNotMakeItsHashFailsItsCheck) {
  const std::string a(200u << 10, 'a'), b(200u << 10, 'b');
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  // The list claims the file is b then a; the blocks go where the list says,
  // but its hash is that of a then b.
  const std::vector<FileEntry> files{{"swapped.sav",
                                      a.size() + b.size(),
                                      sha256_hex(a + b),
                                      {Chunk{sha256_hex(b), b.size(), 0}, Chunk{sha256_hex(a), a.size(), b.size()}}}};
  for (const std::string* block : {&a, &b})
    server.route("GET", "/s/" + sha256_hex(*block), FakeReply::text(200, *block));
  for (const bool one_at_a_time : {true, false}) {
    SCOPED_TRACE(one_at_a_time ? "one at a time" : "at once");
    const fs::path into = dir / (one_at_a_time ? "one" : "once");
    fs::create_directories(into);
    std::vector<fs::path> made;
    ASSERT_TRUE(create_version_files(files, into, made).ok());
    VersionFileCheck check(files, made);
    const auto places = version_block_places(files, made);
    std::vector<DownloadJob> jobs;
    for (const std::string* block : {&b, &a}) jobs.push_back(placed_job_for(*block, "/s/", into, places, check));
    if (one_at_a_time) {
      for (auto& job : jobs) ASSERT_TRUE(download({job}).ok());
    } else {
      ASSERT_TRUE(download(jobs).ok());
    }
    auto checked = check.finish();
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "swapped.sav did not survive the download intact.");
  }
}

// A file's digest follows its blocks as they are stored, and once the file
// is whole it takes the file to its end as it lies on the disk: bytes
// beyond its blocks, or a file cut short after its first block was read,
// fail its check.
TEST_F(TransferTest, AFileIsCheckedAsItLiesOnTheDiskOnceWhole) {
  const std::string a(300u << 10, 'a'), b(300u << 10, 'b');
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  const std::vector<FileEntry> files{{"world.sav",
                                      a.size() + b.size(),
                                      sha256_hex(a + b),
                                      {Chunk{sha256_hex(a), a.size(), 0}, Chunk{sha256_hex(b), b.size(), a.size()}}}};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> after_first;  // done to the file once its first block was read
    std::function<void(const fs::path&)> after_all;    // done once both blocks were told
    std::string text;                                  // empty: the check passes
  };
  const std::vector<Case> cases{
      {"as written", [](const fs::path&) {}, [](const fs::path&) {}, ""},
      {"bytes past its blocks", [](const fs::path&) {},
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
       "world.sav did not survive the download intact."},
      {"cut short after its first block", [](const fs::path& p) { fs::resize_file(p, 1000); }, [](const fs::path&) {},
       "world.sav did not survive the download intact."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path into = dir / ("disk" + std::to_string(n++));
    fs::create_directories(into);
    std::vector<fs::path> made;
    ASSERT_TRUE(create_version_files(files, into, made).ok());
    spit(made[0], a);
    VersionFileCheck check(files, made);
    check.block_stored(sha256_hex(a));
    // The first block is read by the check's threads: give them a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.after_first(made[0]);
    if (fs::file_size(made[0]) == a.size()) spit(made[0], a + b);
    check.block_stored(sha256_hex(b));
    c.after_all(made[0]);
    auto checked = check.finish();
    if (c.text.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), c.text);
    }
  }
}

// A place that cannot be written fails the download with the file's name
// and the system's reason, whether the block is smaller or larger than one
// write.
TEST_F(TransferTest, APlaceThatCannotBeWrittenFailsWithItsText) {
  for (const std::size_t size : {std::size_t(100), std::size_t(1u << 20)}) {
    SCOPED_TRACE(size);
    const std::string block(size, 'z');
    const std::string hash = sha256_hex(block);
    server.route("GET", "/full/" + hash, FakeReply::text(200, block));
    DownloadJob job{hash, server.origin() + "/full/" + hash, dir / "unused", size,
                    std::vector<BlockPlace>{BlockPlace{"/dev/full", 0, size, "full.sav"}}};
    auto done = download({job});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text(), "Failed to write full.sav: No space left on device");
  }
}

// A block arrives in many pieces, each hashed and written at the offset it
// reaches in each of the block's places. One whose bytes differ half way
// through ends the download with its text, and a block cut off half way
// leaves no staged name; fetched again, a block starts its hash and its
// offsets over and makes the right files.
TEST_F(TransferTest, BlocksStreamedIntoTheirPlacesFailOnABadOrCutBodyAndStartOverWhenFetchedAgain) {
  auto pattern = [](std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return out;
  };
  // Three blocks of 600 KiB: each comes in many pieces.
  const std::string first = pattern(600u << 10, 1), second = pattern(600u << 10, 2), third = pattern(600u << 10, 3);
  using save_blocks::Chunk;
  using save_blocks::FileEntry;
  const auto chunk = [](const std::string& b, std::uint64_t at) { return Chunk{sha256_hex(b), b.size(), at}; };
  const std::vector<FileEntry> files{
      {"world.sav",
       first.size() * 3,
       sha256_hex(first + second + third),
       {chunk(first, 0), chunk(second, first.size()), chunk(third, first.size() * 2)}},
      // The middle block again, at the start of another file.
      {"copy.sav", second.size(), sha256_hex(second), {chunk(second, 0)}},
  };
  const fs::path into = dir / "files";
  fs::create_directories(into);
  std::vector<fs::path> made;
  ASSERT_TRUE(create_version_files(files, into, made).ok());
  auto jobs = [&] {
    std::vector<DownloadJob> out;
    for (const auto& block : {&first, &second, &third}) {
      const std::string hash = sha256_hex(*block);
      out.push_back(DownloadJob{hash, server.origin() + "/b/" + hash, into / "unused", block->size(),
                                version_block_places(files, made).at(hash)});
    }
    return out;
  };
  auto serve = [&](const std::string& block, FakeReply reply) {
    server.route("GET", "/b/" + sha256_hex(block), reply);
  };
  for (const auto& block : {&first, &second, &third}) serve(*block, FakeReply::text(200, *block));

  // One byte of the middle block changed half way through its body.
  std::string changed = second;
  changed[changed.size() / 2] ^= 0x01;
  serve(second, FakeReply::text(200, changed));
  auto bad = download(jobs());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "A block of this save did not survive the download.");

  // The middle block cut off half way.
  FakeReply cut = FakeReply::text(200, second);
  cut.action = FakeReply::Action::CloseMidBody;
  cut.cut_after = second.size() / 2;
  serve(second, cut);
  auto lost = download(jobs());
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().text().rfind("Request failed: ", 0), 0u) << lost.error().text();

  // Fetched again over what the failed runs left: the right files.
  serve(second, FakeReply::text(200, second));
  std::vector<std::uint64_t> sizes;
  auto again = download(jobs(), &sizes);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_TRUE(check_version_files(files, made).ok());
  EXPECT_EQ(slurp(into / "world.sav"), first + second + third);
  EXPECT_EQ(slurp(into / "copy.sav"), second);

  // A block staged under its hash is written under another name and given
  // its own only once it hashes to it: neither a bad nor a cut body leaves
  // anything behind.
  const fs::path blocks = dir / "blocks";
  fs::create_directories(blocks);
  const std::string hash = sha256_hex(second);
  const DownloadJob staged{hash, server.origin() + "/b/" + hash, blocks / hash, second.size()};
  for (const FakeReply& reply : {FakeReply::text(200, changed), cut}) {
    serve(second, reply);
    ASSERT_FALSE(download({staged}).ok());
    EXPECT_TRUE(fs::is_empty(blocks));
  }
  serve(second, FakeReply::text(200, second));
  ASSERT_TRUE(download({staged}).ok());
  EXPECT_EQ(testing::tree(blocks), (std::map<std::string, std::string>{{hash, second}}));
}

TEST(ReadStagedBlock, OnlyHashNamesAreUsedAsFileNames) {
  TempDir dir;
  spit(dir.path() / "blocks" / sha256_hex("x"), "x");
  spit(dir.path() / "secret", "do not read");
  EXPECT_EQ(read_staged_block(dir.path() / "blocks", sha256_hex("x")).value(), "x");
  for (std::string name : {std::string("../secret"), std::string(64, 'g'), std::string("")}) {
    auto got = read_staged_block(dir.path() / "blocks", name);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("A block of this save is missing: ", 0), 0u);
  }
  auto missing = read_staged_block(dir.path() / "blocks", sha256_hex("y"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "A block of this save is missing: No such file or directory");
}

TEST_F(TransferTest, UploadsReadTheSaveFileCheckItAndPutEachBlock) {
  const fs::path save = dir.path() / "game.sav";
  spit(save, "0123456789abcdef");
  server.route("PUT", "/up/1", FakeReply::text(200, ""));
  server.route("PUT", "/up/2", FakeReply::text(200, ""));
  std::vector<UploadJob> jobs{
      {sha256_hex("0123"), server.origin() + "/up/1", {save, 0, 4}},
      {sha256_hex("89abcdef"), server.origin() + "/up/2", {save, 8, 8}},
  };
  std::uint64_t sent = 0;
  JobDone count = [&](std::uint64_t n) { sent += n; };
  auto done = runtime.block_on(upload_version_blobs(quick_settings(), jobs, count));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(sent, 12u);
  std::map<std::string, std::string> bodies;
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    bodies[r.path()] = r.body;
  }
  EXPECT_EQ(bodies["/up/1"], "0123");
  EXPECT_EQ(bodies["/up/2"], "89abcdef");

  struct Case {
    const char* name;
    UploadJob job;
    std::string text;
  };
  server.route("PUT", "/forbidden", FakeReply::text(403, "no"));
  std::vector<Case> cases{
      {"changed",
       {sha256_hex("9999"), server.origin() + "/up/1", {save, 0, 4}},
       "the save changed while it was being backed up"},
      {"shortened",
       {sha256_hex("x"), server.origin() + "/up/1", {save, 10, 40}},
       "Failed to read " + save.string() + ": unexpected end of file"},
      {"403",
       {sha256_hex("0123"), server.origin() + "/forbidden", {save, 0, 4}},
       "Save upload failed with HTTP 403 Forbidden"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = runtime.block_on(upload_version_blobs(quick_settings(), {c.job}, {}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), c.text);
  }
}

TEST_F(TransferTest, AnArchiveIsStreamedIntoItsFileWithinItsCap) {
  std::string body(300'000, 'z');
  server.route("GET", "/archive", FakeReply::text(200, body));
  auto target = dir.path() / "d" / "archive.zip";
  auto done = runtime.block_on(download_blob_to_file(quick_settings(), server.origin() + "/archive", target));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(slurp(target), body);

  auto small = quick_settings();
  small.max_archive_bytes = 1000;
  auto capped = runtime.block_on(download_blob_to_file(small, server.origin() + "/archive", target));
  EXPECT_FALSE(capped.ok());

  server.route("GET", "/missing", FakeReply::text(404, ""));
  auto missing = runtime.block_on(download_blob_to_file(quick_settings(), server.origin() + "/missing", target));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "The download failed with HTTP 404 Not Found");
}

}  // namespace
}  // namespace pq::save_sync
