/*
 * Runs the built-in path, image, resource and webview commands on a headless backend and compares
 * their replies, mostly as exact JSON text. The fixture builds an app that permits those commands
 * to the main window, and its call helper sends each request as the page in that window would. The
 * base directory test does without the app: it rewrites the process environment, asks
 * fw::base_directory directly and puts the environment back.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/paths.hpp"
#include "fakes/headless_backend.hpp"
#include "framework/plugins/builtin.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

struct BuiltinApp : ::testing::Test {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  // The backend refers to the loop, so the loop must stay declared before it: members are built in
  // this order and destroyed in reverse.
  fw::HeadlessBackend backend{loop};
  fw::AppHandle app;

  void SetUp() override {
    // Set before the app is built. TearDown clears it, since the loop is a member and goes away
    // with the fixture.
    rt::set_main_thread(&loop);
    fw::AppContext ctx;
    ctx.config.identifier = "com.example.app";
    // Each name is allowed in its full form, such as "plugin:path|basename", for the window "main"
    // that call uses. A test for a further command needs its name here too.
    for (const char* c :
         {"path|basename", "path|dirname", "path|extname", "path|normalize", "path|join", "path|resolve_directory",
          "image|new", "image|size", "resources|close", "webview|webview_size", "webview|webview_position"}) {
      fw::CommandAllowance a;
      a.windows = {"main"};
      ctx.permissions.allow(fmt::format("plugin:{}", c), a);
    }
    app = fw::Builder().build(std::move(ctx), backend, runtime);
    backend.attach(app);
    fw::WindowConfig main;
    main.width = 800;
    main.height = 600;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // window that wasn't created.
    ASSERT_TRUE(app->backend().create_window(main));
    // Gives the page the same origin that call sends in its Origin header.
    backend.set_url("main", "app://localhost/index.html");
    fw::WebviewConfig frame;
    // A second web view inside the main window, there for the geometry test; no size or position
    // is set for it.
    frame.label = "store-frame";
    frame.url = "https://store.example/";
    ASSERT_TRUE(app->backend().create_webview("main", std::move(frame)));
  }
  void TearDown() override { rt::set_main_thread(nullptr); }
  fw::InvokeResponse call(const std::string& command, const std::string& body) {
    return backend.invoke("main", "plugin:" + command, body, {{"Origin", "app://localhost"}});
  }
};

// Answers are JSON text, so expected strings include their quotes. A trailing slash is ignored:
// "/a/b/" has the name "b" and the parent "/a". An absolute part restarts a join, so "a", "/b",
// "c" gives "/b/c". In "a/../.." the first ".." cancels "a" and the second remains. A leading dot
// starts no extension, and a final dot leaves none.
TEST_F(BuiltinApp, PathsAnswerOrSayWhyNot) {
  struct Case {
    const char* command;
    const char* body;
    bool ok;
    const char* answer;
  } cases[] = {
      {"path|basename", R"({"path":"/a/b.tar.gz","ext":".gz"})", true, R"("b.tar")"},
      {"path|basename", R"({"path":"/a/b/"})", true, R"("b")"},
      {"path|basename", R"({"path":"/"})", false, R"("path / has no file name")"},
      {"path|basename", "{}", false, R"("command plugin:path|basename missing required key path")"},
      {"path|dirname", R"({"path":"/"})", false, R"("path / has no parent folder")"},
      {"path|dirname", R"({"path":"file"})", false, R"("path file has no parent folder")"},
      {"path|dirname", R"({"path":"/a/b/"})", true, R"("/a")"},
      {"path|extname", R"({"path":"/a/.profile"})", false, R"("path /a/.profile has no extension")"},
      {"path|extname", R"({"path":"/a/b."})", false, R"("path /a/b. has no extension")"},
      {"path|normalize", R"({"path":""})", true, R"(".")"},
      {"path|normalize", R"({"path":"a/../.."})", true, R"("..")"},
      {"path|join", R"({"paths":["a","/b","c"]})", true, R"("/b/c")"},
      {"path|join", R"({"paths":"a"})", false,
       R"("invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence")"},
      {"path|resolve_directory", R"({"directory":"nowhere"})", false, R"("unknown folder nowhere")"},
      {"path|resolve_directory", R"({"directory":"appData","path":"/etc"})", false,
       R"("path /etc must be relative to the folder")"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.body;
    EXPECT_EQ(r.json, c.answer) << c.command << " " << c.body;
  }
}

TEST(BaseDirectory, FollowsTheXdgRules) {
  pq::testing::TempDir home;
  const std::string h = home.path().string();
  // The stream below doesn't create folders, so this one must exist first. The stream is a
  // temporary and closes at the end of its statement, which puts the text on disk before the
  // lookups.
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by the desktop\n"
                                                     << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                                                     << "XDG_MUSIC_DIR=\"/srv/music\"\n";
  struct Env {
    const char* name;
    std::optional<std::string> old;
  } saved[] = {
      {"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_DATA_HOME", {}}, {"XDG_CACHE_HOME", {}}, {"XDG_RUNTIME_DIR", {}}};
  // The variables are cleared after saving, so the settings of whoever runs the test don't leak
  // in. The value is copied into a string before unsetenv, which may invalidate the pointer from
  // getenv.
  for (auto& e : saved) {
    if (const char* v = std::getenv(e.name)) e.old = v;
    ::unsetenv(e.name);
  }
  ::setenv("HOME", h.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  // The relative XDG_CACHE_HOME is ignored in favour of ".cache" under the home folder. Download
  // and audio come from user-dirs.dirs. Desktop isn't listed there but has a default, while video
  // has none and fails, as does runtime without its variable. The appData and appLog values are
  // computed here, after the environment was changed.
  struct Case {
    const char* name;
    std::string path;  // empty: an error
  } cases[] = {
      {"home", h},
      {"config", h + "/.config"},
      {"appConfig", h + "/.config/com.example.app"},
      {"data", h + "/data"},
      {"localData", h + "/data"},
      {"font", h + "/data/fonts"},
      {"cache", h + "/.cache"},
      {"download", h + "/Fetched"},
      {"audio", "/srv/music"},
      {"desktop", h + "/Desktop"},
      {"video", ""},
      {"runtime", ""},
      {"appData", roaming_app_data_dir().string()},
      {"appLog", logs_dir().string()},
  };
  for (const auto& c : cases) {
    auto d = fw::base_directory(c.name, "com.example.app");
    // An error is turned into an empty string to match the empty expected path, and its text is
    // added to the failure message.
    EXPECT_EQ(d ? d->string() : std::string(), c.path) << c.name << (d ? "" : ": " + d.error());
  }
  EXPECT_EQ(fw::base_directory("video", "x").error(), "the video folder is not set for this user");
  // The environment belongs to the whole process, so later tests would otherwise see a HOME that
  // is deleted with the temporary folder. Variables that were unset before are unset again, not
  // left empty.
  for (auto& e : saved)
    if (e.old)
      ::setenv(e.name, e.old->c_str(), 1);
    else
      ::unsetenv(e.name);
}

TEST_F(BuiltinApp, ImagesLiveUntilTheirResourceIsClosed) {
  auto made = call("image|new", R"({"rgba":[0,0,0,255],"width":1,"height":1})");
  ASSERT_TRUE(made.ok) << made.json;
  // The reply is the id as JSON text, so it can be pasted unquoted into later bodies. Doubled
  // braces are literal in fmt: an id of 5 gives {"rid":5}.
  const std::string rid = made.json;
  EXPECT_EQ(call("image|size", fmt::format(R"({{"rid":{}}})", rid)).json, R"({"width":1,"height":1})");
  EXPECT_EQ(call("resources|close", fmt::format(R"({{"rid":{}}})", rid)).json, "null");
  // Once closed, the id is refused by both image|size and a second close.
  EXPECT_EQ(call("image|size", fmt::format(R"({{"rid":{}}})", rid)).json,
            fmt::format(R"("resource id {} is invalid")", rid));
  EXPECT_EQ(call("resources|close", fmt::format(R"({{"rid":{}}})", rid)).json,
            fmt::format(R"("resource id {} is invalid")", rid));
  // Four bytes per pixel: 1 x 1 x 4 is 4, and three are given.
  EXPECT_EQ(call("image|new", R"({"rgba":[1,2,3],"width":1,"height":1})").json,
            R"("the RGBA data holds 3 bytes where 1 x 1 pixels need 4")");
  // The length is right here, but 256 doesn't fit in a byte. The wording of the error is left
  // open.
  EXPECT_FALSE(call("image|new", R"({"rgba":[1,2,3,256],"width":1,"height":1})").ok);
}

TEST_F(BuiltinApp, WebviewGeometryOfWindowsAndPlacedWebviews) {
  EXPECT_EQ(call("webview|webview_size", R"({"label":"main"})").json, R"({"width":800,"height":600})");
  EXPECT_EQ(call("webview|webview_position", "{}").json, R"({"x":0,"y":0})");
  // A web view that exists without known geometry and one that doesn't exist give different
  // errors, so a page can tell the two apart.
  EXPECT_EQ(call("webview|webview_size", R"({"label":"store-frame"})").json,
            R"("the geometry of web view store-frame is not available")");
  EXPECT_EQ(call("webview|webview_size", R"({"label":"gone"})").json, R"("web view gone not found")");
}

}  // namespace
