/*
 * Checks which addresses the main view and its frames may load, and which refused ones go to the
 * user's browser instead. The rules depend on the address, on the frame that asks and on whether
 * the user clicked. They are applied once when a navigation starts and again when its answer
 * arrives. A recording shell stands in for the browser, so the tests compare its calls before and
 * after each check. The last test runs the page tracker in a headless app and expects a foreign
 * page to be replaced by the last app page.
 */
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/headless_backend.hpp"
#include "fakes/recording_shell.hpp"
#include "platform/shell.hpp"
#include "support/test_paths.hpp"

namespace pq {
namespace {

struct NavigationTest : ::testing::Test {
  // Gives the targets in the order they were opened.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& c : shell.calls()) out.push_back(c.target);
    return out;
  }
  platform::RecordingShell shell;
};

TEST_F(NavigationTest, OnlyAppPagesLoadAndWebLinksOpenInTheBrowser) {
  // Each address is clicked in the main frame. Refused does not mean opened: only a plain http or
  // https link reaches the browser, so mail and file links, a web link with a user name and app
  // addresses with another host or a port are simply dropped.
  struct Case {
    const char* url;
    bool allowed;
    const char* opened;  // what the browser got, or nullptr
  } cases[] = {
      {"about:blank", true, nullptr},
      {"app://localhost/", true, nullptr},
      {"app://localhost/store?x=1", true, nullptr},
      {"https://example.com/page", false, "https://example.com/page"},
      {"http://example.com/", false, "http://example.com/"},
      {"mailto:someone@example.com", false, nullptr},
      {"file:///etc/passwd", false, nullptr},
      {"https://user@example.com/", false, nullptr},
      {"app://localhost:8080/", false, nullptr},
      {"app://evil/", false, nullptr},
  };
  for (const auto& c : cases) {
    std::size_t before = shell.calls().size();
    EXPECT_EQ(shell::check_main_navigation(shell, c.url, shell::NavigationFrame::Main, true), c.allowed) << c.url;
    // The call may be recorded after the check has returned, so it is waited for before the list
    // is read.
    if (c.opened) shell.wait_for_calls(before + 1);
    auto calls = opened();
    if (c.opened) {
      ASSERT_EQ(calls.size(), before + 1) << c.url;
      EXPECT_EQ(calls.back(), c.opened);
    } else {
      EXPECT_EQ(calls.size(), before) << c.url;
    }
  }
}

// The loopback host's http forms are another site's pages: the view never
// goes there, and a refused navigation opens the browser only for a click of
// the user's that is not known to be a frame's.
TEST_F(NavigationTest, RefusedNavigationsOpenTheBrowserOnlyForTheUsersClick) {
  using shell::NavigationFrame;
  // None of these may load. The browser opens only when the user clicked and the frame is not
  // known to be a sub frame: the example.com link opens from Main or NotYetKnown with a click, but
  // not without one, and never from Sub.
  struct Case {
    const char* url;
    NavigationFrame frame;
    bool user_started;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/a", NavigationFrame::Sub, true, false},
      {"https://example.com/a", NavigationFrame::Sub, false, false},
      {"https://videos.pylora-quenfel.com.evil.example/", NavigationFrame::Sub, false, false},
      {"https://example.com/a", NavigationFrame::Main, true, true},
      {"https://example.com/a", NavigationFrame::Main, false, false},
      {"https://example.com/a", NavigationFrame::NotYetKnown, true, true},
      {"https://example.com/a", NavigationFrame::NotYetKnown, false, false},
      {"http://app.localhost/", NavigationFrame::Main, false, false},
      {"http://app.localhost/", NavigationFrame::NotYetKnown, false, false},
      {"https://app.localhost/library", NavigationFrame::NotYetKnown, false, false},
      {"https://a@app.localhost/", NavigationFrame::NotYetKnown, true, false},  // no plain web link
      {"http://app.localhost:80/", NavigationFrame::Sub, false, false},
      {"app://localhost.evil/", NavigationFrame::NotYetKnown, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " frame " + std::to_string(static_cast<int>(c.frame)) +
                 (c.user_started ? " clicked" : " scripted"));
    const std::size_t before = shell.calls().size();
    EXPECT_FALSE(shell::check_main_navigation(shell, c.url, c.frame, c.user_started));
    if (c.opened) shell.wait_for_calls(before + 1);
    const auto calls = opened();
    ASSERT_EQ(calls.size(), before + (c.opened ? 1 : 0));
    if (c.opened) {
      // The browser gets the address exactly as the page asked for it.
      EXPECT_EQ(calls.back(), c.url);
    }
  }
  // Nor may the answer of such a page be shown, in the view or in a frame.
  for (bool main_frame : {true, false}) {
    EXPECT_FALSE(shell::check_navigation_answer(shell, "http://app.localhost/", main_frame));
    EXPECT_FALSE(shell::check_navigation_answer(shell, "https://app.localhost/", main_frame));
  }
}

TEST_F(NavigationTest, FramesOfThePageLoadOnlyThePlayers) {
  using shell::NavigationFrame;
  const std::string player = "https://videos.pylora-quenfel.com/embed/abc?origin=app://localhost";
  const std::string live = "https://live.pylora-quenfel.com/?video=123&parent=localhost";
  // A player has to match by https, host and default port, with no user name. A name below
  // "streams" such as "eu.streams" passes while the bare host does not, and a host that merely
  // begins with a player's name is refused. In the main frame a player is refused like other web
  // pages, and the click then sends it to the browser.
  struct Case {
    std::string url;
    NavigationFrame frame;
    bool allowed;
    bool opened;  // the browser got the link
  };
  const Case cases[] = {
      {player, NavigationFrame::Sub, true, false},
      {live, NavigationFrame::Sub, true, false},
      {"https://eu.streams.pylora-quenfel.com/abc/iframe", NavigationFrame::Sub, true, false},
      {"https://streams.pylora-quenfel.com/abc/iframe", NavigationFrame::Sub, false, false},
      // Before the engine tells the frame, a player passes; its answer is judged again.
      {player, NavigationFrame::NotYetKnown, true, false},
      {player, NavigationFrame::Main, false, true},
      {"https://example.com/embed/abc", NavigationFrame::Sub, false, false},
      {"https://videos.pylora-quenfel.com.evil.example/embed", NavigationFrame::Sub, false, false},
      {"https://videos.pylora-quenfel.com:8443/embed", NavigationFrame::Sub, false, false},
      {"http://videos.pylora-quenfel.com/embed", NavigationFrame::Sub, false, false},
      {"https://user@videos.pylora-quenfel.com/embed", NavigationFrame::Sub, false, false},
      {"app://localhost/store", NavigationFrame::Sub, true, false},
      {"https://example.com/page", NavigationFrame::NotYetKnown, false, true},
  };
  for (const auto& c : cases) {
    std::size_t before = shell.calls().size();
    EXPECT_EQ(shell::check_main_navigation(shell, c.url, c.frame, true), c.allowed) << c.url;
    if (c.opened) shell.wait_for_calls(before + 1);
    EXPECT_EQ(opened().size(), before + (c.opened ? 1 : 0)) << c.url;
  }
  // The answer in the view itself: only own pages, and nothing opens a second time.
  const std::size_t before = shell.calls().size();
  // The last argument says whether the answer is for the view itself. This is where a player that
  // passed with its frame unknown is settled: refused in the view, accepted in a frame.
  EXPECT_FALSE(shell::check_navigation_answer(shell, player, true));
  EXPECT_TRUE(shell::check_navigation_answer(shell, "app://localhost/", true));
  EXPECT_TRUE(shell::check_navigation_answer(shell, player, false));
  EXPECT_FALSE(shell::check_navigation_answer(shell, "https://example.com/", false));
  EXPECT_EQ(shell.calls().size(), before);
}

// The players' table the web interface is tested against too
// (web/tests/format.test.ts): one list of player hosts on both sides.
TEST_F(NavigationTest, FramesFollowThePlayersTableTheWebSharesToo) {
  // The path is built from the source folder, so the test does not depend on the directory it is
  // run from.
  std::ifstream in(std::string(PQ_SOURCE_DIR) + "/tests/host/shell/player_frames.json");
  ASSERT_TRUE(in) << "player_frames.json";
  const auto table = nlohmann::json::parse(in);
  // With an empty table the loop below would pass without checking a single row.
  ASSERT_GE(table.at("frames").size(), 1u);
  const std::size_t before = shell.calls().size();
  for (const auto& row : table.at("frames")) {
    const auto address = row.at("address").get<std::string>();
    // Nothing is clicked here, so a refused row must not open the browser; the count after the
    // loop confirms that.
    EXPECT_EQ(shell::check_main_navigation(shell, address, shell::NavigationFrame::Sub, false),
              row.at("sub_frame").get<bool>())
        << address << " (" << row.at("role").get<std::string>() << ")";
  }
  EXPECT_EQ(shell.calls().size(), before);
}

TEST_F(NavigationTest, NewWindowsNeverOpenButWebLinksGoToTheBrowser) {
  shell::guard_new_window(shell, "https://example.com/a");
  shell::guard_new_window(shell, "javascript:alert(1)");
  shell::guard_new_window(shell, "app://localhost/other");
  // Only the https link may be opened. The script address and the app's own page are dropped, even
  // though the latter could load in the main view.
  shell.wait_for_calls(1);
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.com/a"}));
}

TEST_F(NavigationTest, AForeignPageReturnsToTheLastAppPage) {
  rt::Runtime runtime({.worker_threads = 2});
  rt::HeadlessMainLoop loop;
  rt::set_main_thread(&loop);
  fw::HeadlessBackend backend(loop);
  fw::Builder builder;
  // This shared pointer refers to the fixture's shell but owns nothing, so the app never deletes
  // it. The shell outlives the app, which is local to the test.
  builder.manage_shared(std::shared_ptr<platform::Shell>(std::shared_ptr<void>(), &shell));
  auto app = builder.build(fw::AppContext{}, backend, runtime);
  backend.attach(app);
  ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));

  shell::MainPageTracker tracker;
  // Before any page has loaded, the app's root is the page to return to.
  EXPECT_EQ(tracker.last_app_url(), "app://localhost/");
  tracker.on_page_load(*app, "app://localhost/store", shell::PageLoad::Started);
  tracker.on_page_load(*app, "app://localhost/library", shell::PageLoad::Finished);
  // A blank page is allowed in the view but is not remembered, so "library" stays the last app
  // page.
  tracker.on_page_load(*app, "about:blank", shell::PageLoad::Started);
  EXPECT_EQ(tracker.last_app_url(), "app://localhost/library");

  tracker.on_page_load(*app, "http://app.localhost/", shell::PageLoad::Started);
  EXPECT_EQ(tracker.last_app_url(), "app://localhost/library");  // the loopback host is no app page
  // From here on a foreign page is in the view, and the tracker has to send it back to the address
  // it remembered.
  tracker.on_page_load(*app, "https://example.com/x", shell::PageLoad::Finished);
  tracker.on_page_load(*app, "https://example.com/x", shell::PageLoad::Started);
  // The way back goes through the main loop, so the loop is run between short waits, for up to 200
  // times 5 ms or about one second.
  for (int i = 0; i < 200 && backend.window("main").url != "app://localhost/library"; ++i) {
    loop.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(backend.window("main").url, "app://localhost/library");
  // Who asked for the page is not known here: it is not opened in the browser.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(opened().empty());
  // The loop is local to this test and the fixture has no TearDown, so it is unregistered here
  // before it goes away.
  rt::set_main_thread(nullptr);
}

}  // namespace
}  // namespace pq
