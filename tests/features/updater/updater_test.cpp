/*
 * Tests the updater from its parts to the whole: version order, signatures and manifests on their
 * own, then the plug-in's commands in a headless application. Signer makes a fresh key pair and
 * writes keys and signatures in the text form the updater reads. UpdaterApp offers a manifest and
 * a release from a loopback server and puts a small text file in the place of the program. Control
 * runs from start, which builds the application, through serve, which sets the offer, to check,
 * download and install, in that order, since each command needs the result of the one before.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/headless_backend.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "updater/release.hpp"
#include "updater/updater_plugin.hpp"

namespace {

using namespace pq;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
namespace fs = std::filesystem;

// A signing key as the release tooling makes one: key and signature files in
// their text forms, each handed around as base64.
struct Signer {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  // Each signer draws a new random key pair, so two signers with the same id byte share the id but
  // not the key. sodium_init gives 1 when it has already run, hence the test for not negative.
  explicit Signer(std::uint8_t id_byte = 7) {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    id.fill(id_byte);
  }
  static std::string b64(const Bytes& b) { return base64_encode(b); }
  static std::string b64(std::string_view s) { return base64_encode(as_bytes(s)); }

  std::string public_key() const {
    // A key is 42 bytes: the letters Ed, the 8-byte id and the 32-byte public key. They are
    // written as base64 under a comment line, and the whole text is encoded as base64 again.
    Bytes raw{'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    return b64("untrusted comment: test key\n" + b64(raw) + "\n");
  }

  struct Options {
    bool prehashed = false;
    std::string trusted_comment = "timestamp:1700000000\tfile:pylora-quenfel";
    std::optional<std::string> shown_comment;  // put in the file instead of the signed one
    std::optional<std::array<std::uint8_t, 8>> id;
  };
  // Makes two signatures: one over the data, or over its hash when prehashed, and a second over
  // the first signature followed by the trusted comment, which ties the comment to this file. The
  // key id is in neither, so another id leaves both signatures valid.
  std::string sign(std::string_view data, const Options& o) const {
    Bytes message(data.begin(), data.end());
    if (o.prehashed) {
      // Sized first, because the length of this buffer, 64 bytes, also selects the length of the
      // hash.
      message.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(message.data(), message.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                         data.size(), nullptr, 0);
    }
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
    Bytes global_msg(sig.begin(), sig.end());
    global_msg.insert(global_msg.end(), o.trusted_comment.begin(), o.trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_msg.data(), global_msg.size(), sk.data());
    // The second letter tells the reader what was signed: D for the hash, d for the data itself.
    Bytes line{'E', static_cast<std::uint8_t>(o.prehashed ? 'D' : 'd')};
    const auto& key_id = o.id ? *o.id : id;
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // Four lines: a comment, 74 bytes (2 letters, 8 of id, 64 of signature), the trusted comment
    // and the second signature. shown_comment comes in here, after the signing, so it gives a
    // comment the signature does not cover.
    return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " +
               o.shown_comment.value_or(o.trusted_comment) + "\n" + b64(Bytes(global.begin(), global.end())) + "\n");
  }
  std::string sign(std::string_view data) const { return sign(data, Options{}); }
};

TEST(UpdaterVersion, SemanticVersionPrecedence) {
  // Each version is below the next.
  const char* ordered[] = {"0.5.4",        "0.5.5-alpha",   "0.5.5-alpha.1", "0.5.5-alpha.beta",
                           "0.5.5-beta.2", "0.5.5-beta.11", "0.5.5-rc.1",    "0.5.5",
                           "0.5.10",       "0.6.0",         "1.0.0",         "10.0.0"};
  // Comparing neighbours tests one rule at a time: alpha.1 is below alpha.beta since numbers rank
  // below words, beta.2 below beta.11 since numbers compare by value and not as text, and rc.1
  // below the finished 0.5.5.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = updater::Version::parse(ordered[i]), b = updater::Version::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*b, *a);
  }
  EXPECT_EQ(*updater::Version::parse("1.2.3+build.5"), *updater::Version::parse("1.2.3"));
  // Leading zeros, empty parts and a leading space are refused. The 20-digit number does not fit
  // in 64 bits and must be refused too, not wrapped around.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
                          "1.2.3+", " 1.2.3", "99999999999999999999.0.0"})
    EXPECT_FALSE(updater::Version::parse(bad)) << bad;
}

TEST(UpdaterSignature, OnlyTheConfiguredKeySignatureOfTheExactFilePasses) {
  Signer signer, other(9);
  auto key = updater::read_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error();
  const std::string data = "program bytes";
  Signer::Options prehashed;
  prehashed.prehashed = true;
  Signer::Options forged_comment;
  forged_comment.shown_comment = "timestamp:1\tfile:other";
  Signer::Options other_id;
  other_id.id = other.id;
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string error;  // empty: verified
  } cases[] = {
      {"whole file", data, signer.sign(data), ""},
      {"hashed file", data, signer.sign(data, prehashed), ""},
      {"changed file", data + "!", signer.sign(data),
       "the update's signature does not match the configured public key"},
      {"changed hashed file", data + "!", signer.sign(data, prehashed),
       "the update's signature does not match the configured public key"},
      {"another key with our id", data,
       [&] {
         // Has the default id byte 7 like signer, so the id check passes and the key itself has to
         // turn the signature down.
         Signer impostor;
         return impostor.sign(data);
       }(),
       "the update's signature does not match the configured public key"},
      {"another key id", data, signer.sign(data, other_id),
       "the update is signed with key 0909090909090909, not with the configured key 0707070707070707"},
      {"trusted comment changed", data, signer.sign(data, forged_comment),
       "the update's trusted comment does not match its signature"},
      {"not base64", data, "%%%", "the update's signature is malformed"},
      {"three lines", data, Signer::b64(std::string_view("untrusted comment: x\nAAAA\ntrusted comment: y\n")),
       "the update's signature is malformed"},
  };
  for (const auto& c : cases) {
    auto status = updater::verify_release(as_bytes(c.data), c.signature, *key);
    EXPECT_EQ(status ? std::string() : status.error(), c.error) << c.name;
  }
}

TEST(UpdaterSignature, TheShippedKeyTextReads) {
  // The form of the key the program is configured with.
  auto key = updater::read_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IHB5bG9yYS1xdWVuZmVsIGtleSAgIDg4MjhFRDNDQzQ4MzFCOUIKUldTYkc0UEVQTz"
      "BvaUxJSXR5cnpJTXBtbHhaa0FkR2t4eDVqUHJYVEljOXZuZEF3OHpDY0JuaHQK");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(hex_encode(key->key_id), "9b1b83c43ced2888");
  for (const char* bad : {"", "AAAA", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo="})
    EXPECT_FALSE(updater::read_public_key(bad)) << bad;
}

TEST(UpdaterManifest, ReadsTheReleaseOfThisPlatform) {
  auto r = updater::read_manifest(
      R"({"version":"0.6.0","notes":"Faster","pub_date":"2026-12-01T10:00:00Z","platforms":{
           "windows-x86_64":{"url":"https://h/w.exe","signature":"w"},
           "linux-x86_64":{"url":"https://h/l","signature":"s"}}})",
      "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version.text, "0.6.0");
  EXPECT_EQ(r->notes, "Faster");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r->url, "https://h/l");
  EXPECT_EQ(r->signature, "s");

  // The last case shows the order of the checks: platforms has no entry for linux-x86_64 either,
  // yet the error is about notes, which is looked at earlier. The first error ends with a colon
  // because details of the parse failure follow, so the loop compares beginnings.
  struct Case {
    const char* text;
    const char* error;
  } bad[] = {
      {"[", "the release manifest is not JSON: "},
      {"[]", "the release manifest is not a JSON object"},
      {R"({"platforms":{}})", "the release manifest has no \"version\" text"},
      {R"({"version":"6","platforms":{}})", "the release manifest's version 6 is not a semantic version"},
      {R"({"version":"1.0.0"})", "the release manifest has no \"platforms\" object"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{}}})",
       "the release manifest has no release for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the release manifest has no \"url\" text for linux-x86_64"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})", "the release manifest's \"notes\" is not a text"},
  };
  for (const auto& c : bad) {
    auto m = updater::read_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(m) << c.text;
    EXPECT_TRUE(m.error().starts_with(c.error)) << c.text << ": " << m.error();
  }
}

// The plug-in in an application, its manifest and release on a loopback server.
struct UpdaterApp : ::testing::Test {
  Signer signer;
  FakeBackend server;
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  fw::AppHandle app;
  updater::UpdaterPlugin* plugin = nullptr;
  fs::path program;

  // Builds the application around a program file of version 0.5.5. Tests call it themselves so
  // that they can name the endpoints; without any, the manifest on the loopback server is used.
  void start(std::vector<std::string> endpoints = {}) {
    // The loop belongs to the fixture, so TearDown must take it back before the loop is destroyed.
    rt::set_main_thread(&loop);
    program = dir / "bin" / "pylora-quenfel";
    fs::create_directories(program.parent_path());
    ASSERT_TRUE(write_file_atomic(program, "old program", FileAccess::Shared));
    // Set explicitly, so that the mode does not depend on the umask and can be compared after an
    // update.
    fs::permissions(program, fs::perms(0755));
    updater::UpdaterSettings s;
    s.endpoints = endpoints.empty() ? std::vector<std::string>{server.origin() + "/stable/latest.json"} : endpoints;
    s.pubkey = signer.public_key();
    s.current_version = "0.5.5";
    s.target = "linux-x86_64";
    s.program = program;
    s.limits.connect_timeout = std::chrono::seconds(5);
    fw::AppContext ctx;
    // Each command is allowed by its full name, such as plugin:updater|check, for main, the window
    // that call invokes from.
    for (const char* c : {"check", "download", "install", "download_and_install"}) {
      fw::CommandAllowance a;
      a.windows = {"main"};
      ctx.permissions.allow(fmt::format("plugin:updater|{}", c), a);
    }
    fw::Builder builder;
    auto p = std::make_unique<updater::UpdaterPlugin>(std::move(s));
    plugin = p.get();
    builder.plugin(std::move(p));
    app = builder.build(std::move(ctx), backend, runtime);
    backend.attach(app);
    ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));
    backend.set_url("main", "app://localhost/index.html");
  }
  void TearDown() override { rt::set_main_thread(nullptr); }

  fw::InvokeResponse call(std::string command, std::string body = "{}") {
    return backend.invoke("main", "plugin:updater|" + command, std::move(body), {{"Origin", "app://localhost"}},
                          std::chrono::seconds(10));
  }
  // Without a signature the data is signed with the configured key; a test passes its own to offer
  // a wrong one. Doubled braces are how fmt writes a single one, and base64 needs no escaping
  // inside JSON.
  std::string manifest(const std::string& version, const std::string& data, std::string signature = {}) {
    if (signature.empty()) signature = signer.sign(data);
    return fmt::format(
        R"({{"version":"{}","notes":"Notes","pub_date":"2026-12-01T10:00:00Z","platforms":{{"linux-x86_64":{{"url":"{}/release/pq","signature":"{}"}}}}}})",
        version, server.origin(), signature);
  }
  // Serving again, or setting one of the two routes afterwards, replaces the offer, which several
  // tests rely on.
  void serve(const std::string& version, const std::string& data, std::string signature = {}) {
    server.route("GET", "/stable/latest.json", FakeReply::json(200, manifest(version, data, std::move(signature))));
    server.route("GET", "/release/pq", FakeReply::text(200, data, "application/octet-stream"));
  }
  std::string program_text() const { return read_file(program).value_or("<unreadable>"); }
};

// allowDowngrades has no effect: 0.5.5-rc.1 ranks below the running 0.5.5 and gives null, just as
// an equal version does.
TEST_F(UpdaterApp, OnlyANewerReleaseIsAnUpdateWhateverTheCallerAllows) {
  start();
  const std::string newer =
      R"({"currentVersion":"0.5.5","version":"0.6.0","date":"2026-12-01T10:00:00Z","body":"Notes"})";
  struct Case {
    const char* manifest_version;
    const char* args;
    std::string answer;
  } cases[] = {
      {"0.6.0", R"({"allowDowngrades":true})", newer},       {"0.6.0", "{}", newer},
      {"0.5.5", R"({"allowDowngrades":true})", "null"},      {"0.5.4", R"({"allowDowngrades":true})", "null"},
      {"0.5.5-rc.1", R"({"allowDowngrades":true})", "null"}, {"0.1.0", "{}", "null"},
  };
  // The order of the cases matters: the first two leave 0.6.0 pending, and the later null answers
  // must clear it, or the install after the loop would go ahead.
  for (const auto& c : cases) {
    serve(c.manifest_version, "new program");
    auto r = call("check", c.args);
    EXPECT_TRUE(r.ok) << c.manifest_version << ": " << r.json;
    EXPECT_EQ(r.json, c.answer) << c.manifest_version;
  }
  // After a lower offer nothing is pending: an install cannot roll back.
  EXPECT_EQ(call("download_and_install").json, R"("no update is pending: check for one first")");
  EXPECT_EQ(program_text(), "old program");
}

TEST_F(UpdaterApp, ManifestFailuresAnswerAClearError) {
  start();
  // An empty answer skips the comparison of the text and leaves just the check of ok. Status 204
  // is no failure: it means that there is no update, and the page gets null.
  struct Case {
    FakeReply reply;
    std::string answer;
    bool ok;
  } cases[] = {
      {FakeReply::json(204, ""), "null", true},
      {FakeReply::json(500, "down"), R"("the release manifest could not be fetched: HTTP 500 Internal Server Error")",
       false},
      {FakeReply::json(200, "{"), "", false},
      {FakeReply::json(200, R"({"version":"9.0.0","platforms":{"darwin-aarch64":{}}})"),
       R"("the release manifest has no release for linux-x86_64")", false},
  };
  for (auto& c : cases) {
    server.route("GET", "/stable/latest.json", c.reply);
    auto r = call("check");
    EXPECT_EQ(r.ok, c.ok) << r.json;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.json, c.answer);
    }
  }
}

TEST_F(UpdaterApp, LaterEndpointsAnswerWhenEarlierOnesFail) {
  // Tried in order: nothing listens on the first port, the second is plain http to a host off
  // loopback, and the third has the manifest. A failure moves on to the next one instead of ending
  // the check.
  start({fmt::format("http://127.0.0.1:{}/x.json", pq::testing::unused_loopback_port()),
         "http://example.test/latest.json", server.origin() + "/stable/latest.json"});
  serve("0.7.0", "new program");
  auto r = call("check");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_NE(r.json.find(R"("version":"0.7.0")"), std::string::npos) << r.json;
}

TEST_F(UpdaterApp, AVerifiedDownloadReplacesTheProgramFileKeepingItsMode) {
  start();
  serve("0.6.0", "new program");
  ASSERT_TRUE(call("check").ok);
  // check makes the release known but fetches no program data, so install has nothing to work with
  // yet.
  EXPECT_EQ(call("install").json, R"("no update has been downloaded")");
  // Downloading alone leaves the program as it is.
  auto r = call("download");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(program_text(), "old program");
  r = call("install");
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(program_text(), "new program");
  // Installed once: the same release is not installed again.
  EXPECT_EQ(call("install").json, R"("no update has been downloaded")");

  // Both steps in one call, as the web interface asks.
  serve("0.7.0", "newer program");
  ASSERT_TRUE(call("check").ok);
  r = call("download_and_install");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(program_text(), "newer program");
  // The new file has to take over the mode of the old one; without the execute bits the program
  // could not be started.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask, fs::perms(0755));
  // No temporary file is left beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterApp, ABadSignatureOrAnUnsafeAddressInstallsNothing) {
  start();
  Signer impostor(7);  // same key id, other key
  struct Case {
    const char* name;
    // Run just before its case, since the cases set the same routes and would otherwise overwrite
    // each other.
    std::function<void()> serve;
    std::string answer;
  } cases[] = {
      {"signed by another key", [&] { serve("0.6.0", "evil program", impostor.sign("evil program")); },
       R"("the update's signature does not match the configured public key")"},
      {"signature of another file", [&] { serve("0.6.0", "evil program", signer.sign("new program")); },
       R"("the update's signature does not match the configured public key")"},
      {"plain http off loopback",
       [&] {
         server.route("GET", "/stable/latest.json",
                      FakeReply::json(200, R"({"version":"0.6.0","platforms":{"linux-x86_64":{
                        "url":"http://downloads.example.test/pq","signature":"s"}}})"));
       },
       ""},
      {"release missing",
       [&] {
         serve("0.6.0", "new program");
         server.route("GET", "/release/pq", FakeReply::text(404, "gone"));
       },
       R"("the update could not be fetched: HTTP 404 Not Found")"},
  };
  for (auto& c : cases) {
    c.serve();
    // check succeeds even with a bad signature or address: it reads the manifest and compares
    // versions, and the rest is judged when the release is to be downloaded.
    ASSERT_TRUE(call("check").ok) << c.name;
    auto r = call("download_and_install");
    EXPECT_FALSE(r.ok) << c.name;
    if (!c.answer.empty())
      EXPECT_EQ(r.json, c.answer) << c.name;
    else
      EXPECT_TRUE(r.json.starts_with("\"the update address is refused")) << c.name << ": " << r.json;
    EXPECT_EQ(program_text(), "old program") << c.name;
  }
}

TEST_F(UpdaterApp, AProgramTheUserCannotWriteIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write every file";
  start();
  serve("0.6.0", "new program");
  ASSERT_TRUE(call("check").ok);
  // The folder is made read-only while the file keeps mode 0755, so it is the folder's mode that
  // has to bring about the refusal.
  fs::permissions(program.parent_path(), fs::perms(0555));
  auto r = call("download_and_install");
  // Restored before the comparisons, because a file in a read-only folder cannot be deleted when
  // the temporary folder is cleaned up.
  fs::permissions(program.parent_path(), fs::perms(0755));
  EXPECT_EQ(r.json, fmt::format(R"("the update cannot be installed: the program file {} is not writable by this user; )"
                                R"(update the program the way it was installed")",
                                program.string()));
  EXPECT_EQ(program_text(), "old program");
}

TEST(UpdaterSettings, ReadFromTheApplicationConfiguration) {
  fw::AppContext ctx;
  ctx.config.version = "0.5.5";
  // Settings are held as JSON text for each plug-in. The windows entry does not disturb the
  // reading here, and the current version comes from the application's configuration, not from
  // this text.
  ctx.config.plugin_settings["updater"] =
      R"({"endpoints":["https://releases.example/stable/latest.json"],"pubkey":"KEY","windows":{"installMode":"passive"}})";
  auto s = updater::settings_of(ctx);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->endpoints, std::vector<std::string>{"https://releases.example/stable/latest.json"});
  EXPECT_EQ(s->pubkey, "KEY");
  EXPECT_EQ(s->current_version, "0.5.5");
  EXPECT_TRUE(s->target.starts_with("linux-"));
  // An empty list is refused when the settings are read, not at the first check.
  ctx.config.plugin_settings["updater"] = R"({"endpoints":[],"pubkey":"KEY"})";
  EXPECT_EQ(updater::settings_of(ctx).error(), "the updater has no endpoint");
}

}  // namespace
