// The data export's download called the way the web interface calls it, on
// the assembled application, against a fake backend: the archive checked and
// put in place whole or not at all, the cloud-save versions below "saves",
// the progress told, and a download that a user change or a kill ends.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.hpp"
#include "data_export/download.hpp"
#include "fakes/fake_backend.hpp"
#include "json/reader.hpp"
#include "support/command_app.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace pq {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::RecordedRequest;

// 1,700,000,000 is 2023-11-14T22:13:20Z; the export completed the day before.
const std::string kArchiveName = "pylora-export-20231113.zip";

// A file that cannot be opened reads as an empty string, so comparing with non-empty contents also
// checks that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file is overwritten.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Sorted, because directory iteration has no defined order. Folders are listed like files but not
// entered, and a leftover part file shows up too.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Size and digest are derived from archive, so the export matches a reply with exactly those
// bytes. Passing sha breaks that match on purpose; an empty sha means that it is computed.
std::string export_json(const std::string& archive, const std::string& id = "e1", const std::string& status = "ready",
                        std::string sha = "") {
  if (sha.empty()) sha = sha256_hex(archive);
  return R"({"export":{"id":")" + id + R"(","status":")" + status +
         R"(","requested_at":"2023-11-12T08:00:00Z","completed_at":"2023-11-13T23:30:00+00:00","size_bytes":)" +
         std::to_string(archive.size()) + R"(,"sha256":")" + sha + R"("}})";
}

struct ExportDownloads : testing::CommandAppTest {
  testing::TempDir folder;
  // 3 MiB and three bytes. The size leaves room to stop a transfer after 2 MiB with 1 MiB already
  // on the disk; the tail "end" can be altered without changing the length.
  std::string archive = std::string(3u << 20, 'a') + "end";
  std::string envelope = export_json(archive);
  // What the archive's address answers; the whole archive unless a test says.
  std::function<FakeReply()> archive_reply = [this] { return FakeReply::text(200, archive, "application/zip"); };
  std::size_t delivered_before = 0;

  void SetUp() override {
    CommandAppTest::SetUp();
    // envelope and archive_reply are read anew at each request, so a test can change them after
    // SetUp or between two downloads without another handler.
    server.set_handler([this](const RecordedRequest& r) -> FakeReply {
      if (r.target == "/api/account/export") return FakeReply::json(200, envelope);
      if (r.target.starts_with("/api/account/export/") && r.target.ends_with("/url"))
        return FakeReply::json(200, R"({"url":")" + server.origin() + R"(/storage/export.zip"})");
      if (r.target == "/storage/export.zip") return archive_reply();
      return FakeReply::json(404, "no route");
    });
    // Events still queued from the set-up are delivered first, so that the count taken next keeps
    // them out of progress().
    harness->loop.run_pending();
    delivered_before = harness->windows.delivered().size();
  }

  fw::InvokeResponse download(bool include_saves = false) {
    return call(
        "download_data_export",
        json::to_text(json::Value(json::Object{{"folder", folder.path().string()}, {"includeSaves", include_saves}})));
  }
  std::vector<std::string> progress() {
    harness->loop.run_pending();
    std::vector<std::string> out;
    const auto all = harness->windows.delivered();
    for (std::size_t i = delivered_before; i < all.size(); ++i)
      if (all[i].event == "data-export-progress") out.push_back(all[i].payload_json);
    return out;
  }
};

TEST_F(ExportDownloads, TheArchiveTakesItsNameOnlyWholeAndReplacesAnEarlierOne) {
  envelope = export_json(archive, "a/b");
  spit(folder / kArchiveName, "an earlier download");
  auto r = download();
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, json::to_text((folder / kArchiveName).string()));
  EXPECT_EQ(slurp(folder / kArchiveName), archive);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kArchiveName});
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"step":"Downloading your archive","done":0,"total":1})",
                                                  R"({"step":"Archive saved","done":1,"total":1})"}));
  // The id is one segment of the address request; the archive's address
  // gets no token.
  bool asked = false;
  // The archive is served by the same fake backend, so a token sent with that request would be
  // visible in this log.
  for (const auto& q : server.requests()) {
    if (q.target == "/api/account/export/a%2Fb/url") asked = true;
    if (q.target == "/storage/export.zip") {
      EXPECT_FALSE(q.has_header("Authorization"));
    }
  }
  EXPECT_TRUE(asked);
}

TEST_F(ExportDownloads, AnArchiveThatIsNotTheOneDeclaredLeavesNothingAndFails) {
  struct Case {
    const char* what;
    std::string envelope;
    std::function<FakeReply()> reply;
    std::string error;
  };
  const std::string mismatch(data_export::kChecksumMismatch);
  // As long as the declared archive and different only in its last three bytes, so the size cannot
  // give it away; the digest has to.
  const std::string other = archive.substr(0, archive.size() - 3) + "END";
  FakeReply longer = FakeReply::text(200, archive + "x", "application/zip");
  FakeReply undeclared = longer;
  // Without a Content-Length the end of the body is known only when the connection closes, so the
  // extra byte cannot be noticed from the head.
  undeclared.omit_content_length = true;
  undeclared.close_after = true;
  // The envelopes are copied into the table, so the loop can assign the member without changing
  // the cases. A 404 is reported with its status, not as a checksum mismatch.
  const Case cases[] = {
      {"another digest", envelope, [&] { return FakeReply::text(200, other, "application/zip"); }, mismatch},
      {"a digest of something else", export_json(archive, "e1", "ready", "00"),
       [&] { return FakeReply::text(200, archive, "application/zip"); }, mismatch},
      {"a longer body, declared", envelope, [&] { return longer; }, mismatch},
      {"a longer body, undeclared", envelope, [&] { return undeclared; }, mismatch},
      {"a shorter body", envelope, [&] { return FakeReply::text(200, archive.substr(1), "application/zip"); },
       mismatch},
      {"not found", envelope, [] { return FakeReply::text(404, "gone"); }, "The download failed with HTTP 404"},
  };
  for (const Case& c : cases) {
    envelope = c.envelope;
    archive_reply = c.reply;
    spit(folder / kArchiveName, "an earlier download");
    auto r = download();
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.json, rejected(c.error)) << c.what;
    EXPECT_EQ(slurp(folder / kArchiveName), "an earlier download") << c.what;
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kArchiveName}) << c.what;
  }
  // The digest is compared without regard to case.
  envelope = export_json(archive, "e1", "ready", [&] {
    std::string upper = sha256_hex(archive);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return upper;
  }());
  // archive_reply still gives the 404 of the last case, so it has to be set back before a download
  // can succeed.
  archive_reply = [&] { return FakeReply::text(200, archive, "application/zip"); };
  EXPECT_TRUE(download().ok);
}

TEST_F(ExportDownloads, ALinkPlantedAtThePartNameIsNeverWrittenThrough) {
  testing::TempDir elsewhere;
  spit(elsewhere / "victim", "keep me");
  // The link sits where the download keeps its unfinished file. Opening that path and following
  // the link would overwrite victim; renaming it would leave a link under the final name. The
  // checks below cover both outcomes.
  fs::create_symlink(elsewhere / "victim", folder / (kArchiveName + ".part"));
  auto r = download();
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(slurp(elsewhere / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / kArchiveName));
  EXPECT_EQ(slurp(folder / kArchiveName), archive);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kArchiveName});
}

TEST_F(ExportDownloads, NothingIsAskedOrWrittenBeforeTheExportIsReadyInAFolder) {
  spit(folder / "a-file", "x");
  struct Case {
    std::string folder, envelope, error;
  };
  const std::string missing = (folder / "missing").string();
  const std::string file = (folder / "a-file").string();
  const Case cases[] = {
      {missing, envelope, missing + " is not a folder."},
      {file, envelope, file + " is not a folder."},
      {folder.path().string(), R"({"export":null})", "Request an export before downloading it."},
      {folder.path().string(), export_json(archive, "e1", "Ready"), "Your export is not ready yet."},
      {folder.path().string(), export_json(archive, "e1", "ready "), "Your export is not ready yet."},
  };
  for (const Case& c : cases) {
    envelope = c.envelope;
    server.clear_log();
    auto r = call("download_data_export",
                  json::to_text(json::Value(json::Object{{"folder", c.folder}, {"includeSaves", true}})));
    EXPECT_EQ(r.json, rejected(c.error));
    // Asking for the export itself is allowed; a request for the archive's address or for the
    // saves, which includeSaves would bring, is not. With an empty log the loop checks nothing, so
    // a refusal before the first request passes too.
    for (const auto& q : server.requests()) EXPECT_EQ(q.target, "/api/account/export") << c.error;
  }
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a-file"});
  for (const auto& p : progress()) ADD_FAILURE() << p;
}

TEST_F(ExportDownloads, TheSavesLandBelowSavesAndAFailingOneIsSkipped) {
  const std::string zip = "PK a version's archive";
  const std::string saves =
      R"({"saves":[)"
      R"({"subject":"pylora:1042","cloud_save_id":"c1","versions_kept":2,"stored_bytes":1,"off_quota":false,"excluded":false},)"
      R"({"subject":"gone","cloud_save_id":"c2","versions_kept":1,"stored_bytes":1,"off_quota":false,"excluded":false}]})";
  auto version = [](const std::string& id, int seq, const std::string& status) {
    return R"({"id":")" + id + R"(","seq":)" + std::to_string(seq) + R"(,"size_bytes":1,"sha256":"s","status":")" +
           status + R"(","protected":false,"created_at":"t"})";
  };
  // v1 is ready and served, v2 is pending and so not counted, v3 is ready but its address answers
  // 404. The subject gone has no route and adds nothing either. The total is therefore 2, and the
  // failed v3 still raises done to 2. The negative seq of v1 shows that the file is named by the
  // plain number, -1.zip.
  const std::string detail =
      R"({"subject":"pylora:1042","cloud_save_id":"c1","versions_kept":2,"stored_bytes":1,"off_quota":false,)"
      R"("excluded":false,"versions":[)" +
      version("v1", -1, "ready") + "," + version("v2", 2, "pending") + "," + version("v3", 3, "ready") + "]}";
  server.set_handler([&, base = server.origin()](const RecordedRequest& r) -> FakeReply {
    if (r.target == "/api/account/export") return FakeReply::json(200, envelope);
    if (r.target == "/api/account/export/e1/url") return FakeReply::json(200, R"({"url":")" + base + R"(/x.zip"})");
    if (r.target == "/x.zip") return FakeReply::text(200, archive);
    if (r.target == "/api/cloud-saves") return FakeReply::json(200, saves);
    if (r.target == "/api/cloud-saves/pylora%3A1042") return FakeReply::json(200, detail);
    if (r.path() == "/api/cloud-saves/pylora%3A1042/versions/v1/url")
      return FakeReply::json(200, R"({"url":")" + base + R"(/v1.zip"})");
    if (r.target == "/v1.zip") return FakeReply::text(200, zip);
    return FakeReply::json(404, "no route");
  });
  auto r = download(true);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(slurp(folder / "saves" / "pylora_1042" / "-1.zip"), zip);
  EXPECT_EQ(names_in(folder / "saves" / "pylora_1042"), std::vector<std::string>{"-1.zip"})
      << "the failed version leaves no file";
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            R"({"step":"Downloading your archive","done":0,"total":1})",
                            R"({"step":"Archive saved","done":1,"total":1})",
                            R"({"step":"Downloading your cloud saves","done":0,"total":2})",
                            R"({"step":"Downloading your cloud saves","done":1,"total":2})",
                            R"({"step":"Downloading your cloud saves","done":2,"total":2})",
                            R"({"step":"Download complete","done":2,"total":2})",
                        }));
}

TEST(ExportNames, SubjectFoldersStayBelowSaves) {
  // In these cases ASCII letters, digits, dots, hyphens and underscores stay, and other characters
  // become one underscore each: the accented letter is two bytes and the emoji four, yet with the
  // space between them they give three underscores. A byte that is not valid UTF-8 also gives one.
  // A name made of dots alone is replaced dot by dot, since "." and ".." mean the folder itself
  // and its parent; "../x" keeps its dots because the slash is gone.
  const std::pair<std::string, std::string> cases[] = {
      {"pylora:1042", "pylora_1042"},
      {"external:steam:570", "external_steam_570"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xae", "caf___"},  // one "_" a character, whatever its length
      {"\xff", "_"},
      {"a.b-c_d", "a.b-c_d"},
      {".", "_"},
      {"..", "__"},
      {"...", "___"},
      {"../x", ".._x"},
      {".x.", ".x."},
  };
  for (const auto& [subject, folder] : cases) EXPECT_EQ(data_export::subject_folder_name(subject), folder) << subject;
}

TEST(ExportNames, TheArchiveIsDatedInItsOwnOffset) {
  FakeClock today{UtcTime{1'700'000'000, 0}};
  auto name = [&](std::optional<std::string> completed, std::string requested) {
    data_export::DataExport e;
    e.completed_at = std::move(completed);
    e.requested_at = std::move(requested);
    return data_export::export_archive_name(e, today);
  };
  // 23:30-02:00 is 01:30 on 2 May in UTC, and 00:30+02:00 is 22:30 on 30 April. Both archives are
  // dated 1 May, so the date is taken as written, without conversion.
  EXPECT_EQ(name("2024-05-01T23:30:00-02:00", "x"), "pylora-export-20240501.zip");
  EXPECT_EQ(name("2024-05-01T00:30:00+02:00", "x"), "pylora-export-20240501.zip");
  EXPECT_EQ(name(std::nullopt, "2021-02-03T04:05:06Z"), "pylora-export-20210203.zip");
  // An unreadable completion time does not fall back to the request time, as a missing one does,
  // but to the clock, which stands at 2023-11-14.
  EXPECT_EQ(name("soon", "2021-02-03T04:05:06Z"), "pylora-export-20231114.zip");
}

TEST_F(ExportDownloads, AUserChangeStopsTheDownloadAndRemovesItsPart) {
  archive_reply = [this] {
    FakeReply r = FakeReply::text(200, archive, "application/zip");
    r.action = FakeReply::Action::HangAfterHead;
    r.cut_after = 2u << 20;
    return r;
  };
  // download() blocks until the command answers, so it runs on another thread while this one
  // watches the part file.
  auto running = std::async(std::launch::async, [this] { return download(); });
  const fs::path part = folder / (kArchiveName + ".part");
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    // While the file does not exist, file_size returns the largest value of its type and sets ec,
    // so the size test alone would pass; !ec is what rules that out. The loop gives up after 2000
    // waits of 10 ms, about 20 seconds.
    if (fs::file_size(part, ec) >= (1u << 20) && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fs::file_size(part), 1u << 20) << "the download never got under way";
  harness->sign_in(testing::AssembledApp::live_session("u2", testing::kCommandAppNow));
  auto r = running.get();
  EXPECT_EQ(r.json, rejected(std::string(data_export::kStoppedForUserChange)));
  EXPECT_TRUE(names_in(folder.path()).empty());
}

::testing::AssertionResult killed_child(const std::vector<std::string>& args) {
  // On Linux this link leads to the running test program; the child program has to lie in the same
  // folder.
  const fs::path child = fs::read_symlink("/proc/self/exe").parent_path() / "export_kill_child";
  std::vector<std::string> all{child.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into the strings of all, so all must not change after this loop. The null
  // pointer added next ends the list, as posix_spawn requires.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return ::testing::AssertionFailure() << "could not start " << child;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "lost the child";
  // A child that ends by itself, even with status 0, is a failure: the test means something only
  // if the kill came during the download.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child was not killed (status " << status << ")";
}

TEST_F(ExportDownloads, AKillDuringTheDownloadLeavesNoArchiveAndARerunCompletes) {
  // The child gets two thirds of the archive and is killed once a third is
  // on the disk; the rerun gets all of it.
  int served = 0;
  archive_reply = [&] {
    FakeReply r = FakeReply::text(200, archive, "application/zip");
    if (served++ == 0) {
      r.action = FakeReply::Action::HangAfterHead;
      r.cut_after = 2u << 20;
    }
    return r;
  };
  spit(folder / kArchiveName, "an earlier download");
  // SIGKILL cannot be caught, so no cleanup runs and a part file can stay behind. That takes a
  // separate process, because the kill would otherwise end the test program. The last argument, 1
  // MiB, is half of the 2 MiB served, so it is reached before the reply stalls.
  ASSERT_TRUE(
      killed_child({server.origin() + "/api", "child-token", folder.path().string(), std::to_string(1u << 20)}));
  EXPECT_EQ(slurp(folder / kArchiveName), "an earlier download") << "no half archive under the final name";
  auto r = download();
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(slurp(folder / kArchiveName), archive);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kArchiveName}) << "the killed run's part file went";
}

}  // namespace
}  // namespace pq
