/*
 * Tests the functions behind the shell commands through fakes, so no link or folder is really
 * opened. Link and folder tests send text to a recording shell and compare the ordered calls it
 * kept, which also exposes a call made for refused input. Zoom tests build a headless app that
 * holds the zoom state, then compare returned, stored and applied factors. Log tests check the
 * sanitiser and level mapping alone, then write a log file and read it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "auth/sign_in_view.hpp"
#include "core/fs.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/recording_shell.hpp"
#include "platform/shell.hpp"
#include "program/commands.hpp"
#include "shell/shell_commands.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;

struct ShellFixture : ::testing::Test {
  platform::RecordingShell recorder;
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& c : recorder.calls()) out.push_back(c.kind + " " + c.target);
    return out;
  }
};

TEST(FrontendLog, SanitisesToOneLine) {
  // Line feeds and carriage returns become visible escapes, while a tab, NUL, DEL, C1 control or
  // Unicode line separator becomes one space. The NUL row passes its length because a plain
  // literal would end at x.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\nb\rc\td", "a\\nb\\rc d"},
      {std::string("x\0y", 3), "x y"},
      {"\x7f|\xc2\x85|\xc2\x9f|\xe2\x80\xa8|\xe2\x80\xa9", " | | | | "},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xf0\x9f\x8e\xae"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::sanitize_frontend_log(c.in), c.out);

  std::string long_ascii(4001, 'a');
  EXPECT_EQ(shell::sanitize_frontend_log(long_ascii), std::string(4000, 'a'));
  // The limit counts characters, not bytes: these 4000 two-byte characters take 8000 bytes and
  // come back whole.
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(shell::sanitize_frontend_log(wide), wide);
  // 4000 characters of input, even when a line feed writes two.
  EXPECT_EQ(shell::sanitize_frontend_log(std::string(4000, '\n') + "z").size(), 8000u);
}

TEST(FrontendLog, LevelsAreExact) {
  EXPECT_EQ(shell::frontend_log_level("error"), log::Level::Error);
  EXPECT_EQ(shell::frontend_log_level("warn"), log::Level::Warn);
  // Matching is case-sensitive, and an unknown or empty level falls back to Info.
  for (const char* other : {"Warn", "debug", "info", "ERROR", ""})
    EXPECT_EQ(shell::frontend_log_level(other), log::Level::Info) << other;
}

TEST(WebLinks, ParseAndRefuse) {
  struct Case {
    const char* text;
    bool allow_http;
    const char* result;  // href, or the error text
  } cases[] = {
      {"  https://Example.COM  ", true, "https://example.com/"},
      {"\xe2\x80\x83https://example.com/a?b#c\n", false, "https://example.com/a?b#c"},
      {"http://example.com", true, "http://example.com/"},
      {"http://example.com", false, "Only https links can be opened."},
      {"mailto:a@example.com", true, "Only web links can be opened."},
      {"mailto:a@example.com", false, "Only https links can be opened."},
      {"https://user@example.com/", true, "Only web links can be opened."},
      {"https://user:pw@example.com/", false, "Only https links can be opened."},
      {"https://exa\x01mple.com/", false, "Only web links can be opened."},
      {"https://exa\xc2\x85mple.com/", true, "Only web links can be opened."},
      {"not a link", false, "Only web links can be opened."},
      {"file:///etc/passwd", false, "Only https links can be opened."},
  };
  // A wrong scheme or user info is refused with the message chosen by the flag, but unparsable
  // text and control characters give the web-links message even when allow_http is false.
  for (const auto& c : cases) {
    auto r = shell::parse_web_link(c.text, c.allow_http);
    EXPECT_EQ(r ? r->href() : r.error(), c.result) << c.text;
  }
}

TEST_F(ShellFixture, LinkCommandsOpenTheNormalisedLink) {
  ASSERT_TRUE(shell::open_web_link_target(recorder, " http://Example.com "));
  auto refused = shell::open_external_url_target(recorder, "http://example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only https links can be opened.");
  // Only the accepted link is listed, so the refused http one never reached the shell.
  EXPECT_EQ(opened(), (std::vector<std::string>{"open http://example.com/"}));
  // From here the shell fails; the error names the link and leaves out the shell's own text.
  recorder.fail_with("no handler");
  auto failed = shell::open_external_url_target(recorder, "https://example.com/x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open https://example.com/x.");
}

TEST_F(ShellFixture, LauncherLinksFollowTheAllowList) {
  // Schemes match in any case but keep their spelling when opened. A blank inside an app id gives
  // the general message, while an empty id or one with a slash gives the shell: message. The split
  // literal stops the hex escape from taking the b as another digit.
  struct Case {
    const char* text;
    const char* error;  // nullptr: opened as written (trimmed)
  } cases[] = {
      {"steam://rungameid/10", nullptr},
      {"STEAM://rungameid/10", nullptr},
      {"  ms-settings:appsfeatures ", nullptr},
      {"com.epicgames.launcher://apps/x", nullptr},
      {"shell:AppsFolder\\Microsoft.App_8wekyb3d8bbwe!App", nullptr},
      {"shell:appsfolder\\", "shell: links cannot be opened from Pylora Quenfel."},
      {"shell:appsfolder\\a b", "This launcher link cannot be opened."},
      {"shell:appsfolder\\a/b", "shell: links cannot be opened from Pylora Quenfel."},
      {"https://example.com", "https: links cannot be opened from Pylora Quenfel."},
      {"file:///bin/sh", "file: links cannot be opened from Pylora Quenfel."},
      {"steam://run\"x", "This launcher link cannot be opened."},
      {"steam://run\x01", "This launcher link cannot be opened."},
      {"steam://a\xc2\xa0"
       "b",
       "This launcher link cannot be opened."},
      {"   ", "This launcher link cannot be opened."},
      {"no scheme", "This launcher link cannot be opened."},
  };
  // Accepted rows add their link in table order and refused rows add nothing, so the final
  // comparison also proves that no refused link was opened.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto r = shell::open_launcher_link(recorder, c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
      // The trimming loops need a non-blank character to stop at, which each accepted row has;
      // front() on an empty view is undefined.
      std::string_view t = c.text;
      while (t.front() == ' ') t.remove_prefix(1);
      while (t.back() == ' ') t.remove_suffix(1);
      expected.push_back("open " + std::string(t));
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(opened(), expected);
}

// A file shows its own folder, and a missing path climbs until a folder exists, so
// game/missing/deeper/file.sav reveals game. The relative path is handed over unchanged.
TEST_F(ShellFixture, ExplorerShowsTheNearestExistingFolder) {
  pq::testing::TempDir dir;
  std::filesystem::create_directories(dir / "game/bin");
  std::ofstream(dir / "game/bin/run.exe") << "x";
  ASSERT_TRUE(shell::open_in_explorer(recorder, dir / "game/bin/run.exe"));
  ASSERT_TRUE(shell::open_in_explorer(recorder, dir / "game/missing/deeper/file.sav"));
  ASSERT_TRUE(shell::open_in_explorer(recorder, dir / "game"));
  ASSERT_TRUE(shell::open_in_explorer(recorder, "relative/path"));
  EXPECT_EQ(opened(),
            (std::vector<std::string>{"reveal " + (dir / "game/bin").string(), "reveal " + (dir / "game").string(),
                                      "reveal " + (dir / "game").string(), "reveal relative/path"}));
  // Unlike the link commands, this error carries the shell's own text.
  recorder.fail_with("no file manager");
  auto r = shell::open_in_explorer(recorder, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open folder: no file manager");
}

// Members are destroyed in reverse order, so the app handle is released before the backend, loop
// and runtime it was built with. Keep app declared last.
struct ZoomApp : ::testing::Test {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  fw::AppHandle app;
  void SetUp() override {
    app = fw::Builder().manage_shared(std::make_shared<shell::UiZoom>()).build(fw::AppContext{}, backend, runtime);
    backend.attach(app);
  }
  // The window "main" with the sign-in view over it.
  void open_main_and_sign_in_view() {
    ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));
    fw::WebviewConfig view;
    view.label = std::string(auth::kSignInWebviewLabel);
    view.url = "about:blank";
    ASSERT_TRUE(app->backend().create_webview("main", std::move(view)));
  }
  double sign_in_zoom() const { return backend.placed_webview(auth::kSignInWebviewLabel)->zoom; }
};

TEST_F(ZoomApp, ClampsStoresAndZoomsMainAndTheSignInView) {
  open_main_and_sign_in_view();
  struct Case {
    double in, out;
  } cases[] = {{0.5, 0.9}, {3, 2.0}, {1.25, 1.25}, {0.9, 0.9}, {2.0, 2.0}, {-1e308, 0.9}};
  // Factors are clamped to 0.9 through 2.0, so 0.5 gives 0.9 and 3 gives 2.0. The bounds come back
  // exactly, which allows plain equality on doubles.
  for (const auto& c : cases) {
    auto r = program::set_ui_zoom(*app, c.in);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.out);
    EXPECT_EQ(shell::ui_zoom_factor(*app), c.out);
    EXPECT_EQ(backend.window("main").zoom, c.out);
    EXPECT_EQ(sign_in_zoom(), c.out);
  }
  // Non-finite input is refused, not clamped. The last case above left 0.9 stored, and it must
  // survive each refusal.
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    auto r = program::set_ui_zoom(*app, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid zoom factor");
    EXPECT_EQ(shell::ui_zoom_factor(*app), 0.9);
  }
}

// The factor is stored before it is applied. With no window, 1.5 is stored and the call succeeds;
// when the view refuses 1.75, the call fails but 1.75 stays stored while the view remains at its
// initial 1.0.
TEST_F(ZoomApp, WithoutMainStillStoresAndAFailingViewKeepsTheNewFactor) {
  auto r = program::set_ui_zoom(*app, 1.5);
  ASSERT_TRUE(r);
  EXPECT_EQ(shell::ui_zoom_factor(*app), 1.5);
  open_main_and_sign_in_view();
  backend.fail_zoom(true);
  auto failed = program::set_ui_zoom(*app, 1.75);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the web view refused the zoom");
  EXPECT_EQ(shell::ui_zoom_factor(*app), 1.75);
  EXPECT_EQ(sign_in_zoom(), 1.0);
}

}  // namespace

namespace {

TEST(FrontendLog, WritesOneRecordOnTargetWebview) {
  pq::testing::TempDir dir;
  pq::log::Config config;
  config.to_stdout = false;
  config.folder = dir.path();
  config.base_name = "front";
  pq::log::init(config);
  pq::shell::write_frontend_log("Warn", "first\nsecond");
  pq::shell::write_frontend_log("warn", "careful");
  pq::shell::write_frontend_log("error", "broken\r");
  // Shut the log down before reading, so that the records are in the file.
  pq::log::shutdown();
  auto text = pq::read_file(dir / "front.log");
  ASSERT_TRUE(text);
  std::vector<std::string> tails;
  std::size_t start = 0;
  // Each line feed ends one record, so an unescaped one in a message would add an entry. The cut
  // at the first "][" drops the varying prefix and keeps level, target and message; a line without
  // that mark makes substr throw and fails the test.
  for (std::size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text->substr(start, nl - start);
    tails.push_back(line.substr(line.find("]["), std::string::npos));
  }
  EXPECT_EQ(tails, (std::vector<std::string>{"][INFO][webview] first\\nsecond", "][WARN][webview] careful",
                                             "][ERROR][webview] broken\\r"}));
}

}  // namespace
