/*
 * Checks how links of the app's own scheme are understood and acted on. The first half feeds
 * single addresses to the parsers for launch, verification and claim links. The second half hands
 * lists of links to handle_deep_link_urls in a headless app and looks at what follows: a launch
 * request kept in PendingGameLaunch, events for the main view and the main window brought to the
 * front.
 */
#include <gtest/gtest.h>

#include "fakes/headless_backend.hpp"
#include "shell/deep_links.hpp"

namespace {

using namespace pq;

constexpr const char* kId = "3f2c1b4e-8a9d-4c7e-9b1a-2d3e4f5a6b7c";

url::Url U(const std::string& text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

TEST(DeepLinkRoutes, LaunchLinks) {
  const std::string id = kId;
  // The route may begin in the host, after an empty host, or after some other host that is
  // followed by v1. Case and empty segments do not matter, and segments after "launch" are
  // ignored. The id comes back as written, but only if it has the form of an id. Of several join
  // values the first counts, with "+" as a space and %21 as "!", and an empty one means none.
  struct Case {
    std::string link;
    std::optional<std::string> game;
    std::optional<std::string> join;
  } cases[] = {
      {"pylora-quenfel://v1/games/" + id + "/launch", id, std::nullopt},
      {"pylora-quenfel://V1/GAMES/3F2C1B4E-8A9D-4C7E-9B1A-2D3E4F5A6B7C/LAUNCH?join=XYZ",
       "3F2C1B4E-8A9D-4C7E-9B1A-2D3E4F5A6B7C", "XYZ"},
      {"pylora-quenfel://v1/games/" + id + "/launch?join=", id, std::nullopt},
      {"pylora-quenfel://v1/games/" + id + "/launch?join=a+b%21&join=second", id, "a b!"},
      {"pylora-quenfel:///v1/games/" + id + "/launch", id, std::nullopt},
      {"pylora-quenfel://any/v1//games/" + id + "/launch/", id, std::nullopt},
      {"pylora-quenfel://v1/games/" + id + "/launch/extra/segments", id, std::nullopt},
      {"pylora-quenfel://v1/games/" + id, std::nullopt, std::nullopt},
      {"pylora-quenfel://v1/games/" + id + "/play", std::nullopt, std::nullopt},
      {"pylora-quenfel://v2/games/" + id + "/launch", std::nullopt, std::nullopt},
      {"pylora-quenfel://any/games/" + id + "/launch", std::nullopt, std::nullopt},
      // Game ids that are no ids are not kept.
      {"pylora-quenfel://v1/games/abc/launch", std::nullopt, std::nullopt},
      {"pylora-quenfel://v1/games/%2E%2E%2Fadmin/launch", std::nullopt, std::nullopt},
      {"pylora-quenfel://v1/games/" + id + "%00/launch", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = U(c.link);
    EXPECT_EQ(shell::parse_game_launch_link(url), c.game) << c.link;
    // The join code is read from the query alone, whatever the route, so it is compared only for
    // links that launch a game.
    if (c.game) {
      EXPECT_EQ(shell::query_join_code(url), c.join) << c.link;
    }
  }
}

TEST(DeepLinkRoutes, VerificationAndClaimLinks) {
  EXPECT_TRUE(shell::is_auth_verified_link(U("pylora-quenfel://v1/auth/verified")));
  EXPECT_TRUE(shell::is_auth_verified_link(U("pylora-quenfel:///V1/Auth/Verified/")));
  // Unlike a launch link, this route allows no further segment.
  EXPECT_FALSE(shell::is_auth_verified_link(U("pylora-quenfel://v1/auth/verified/now")));
  EXPECT_EQ(shell::query_email(U("pylora-quenfel://v1/auth/verified")), std::nullopt);
  // The value decodes to two plain spaces and an em space, so blanks beyond ASCII are trimmed too
  // and nothing remains.
  EXPECT_EQ(shell::query_email(U("pylora-quenfel://v1/auth/verified?email=+%20%E2%80%83")), std::nullopt);
  EXPECT_EQ(shell::query_email(U("pylora-quenfel://v1/auth/verified?email=a%40b.c")), "a@b.c");

  // The sender of the link picks the sign-in hint: only what could be an
  // address gets through.
  const std::string longest = std::string(64, 'a') + "@" + std::string(189, 'b');  // 254 bytes
  // 64 + 1 + 189 bytes make 254, the longest that passes; one more b gives 255 and no hint. Line
  // feeds, NUL, DEL and the control character U+0085 are refused even when escaped, while accented
  // letters pass. The accented literal is split before "cole" because a hex escape would otherwise
  // swallow the c as another digit.
  struct Case {
    std::string email;  // as written in the link
    std::optional<std::string> hint;
  } cases[] = {
      {std::string(64, 'a') + "%40" + std::string(189, 'b'), longest},
      {std::string(64, 'a') + "%40" + std::string(190, 'b'), std::nullopt},
      {std::string(120 * 1024, 'a') + "%40b.c", std::nullopt},
      {"a%40b.c%0A%0AClick+here", std::nullopt},
      {"a%00%40b.c", std::nullopt},
      {"a%40b.c%7F", std::nullopt},
      {"a%C2%85%40b.c", std::nullopt},
      {"%C3%A9l%C3%A8ve%40%C3%A9cole.fr",
       "\xC3\xA9l\xC3\xA8ve@\xC3\xA9"
       "cole.fr"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::query_email(U("pylora-quenfel://v1/auth/verified?email=" + c.email)), c.hint)
        << c.email.substr(0, 80);

  // The first token counts, an empty one is the same as none, and a segment after "claim" makes it
  // a different route.
  EXPECT_EQ(shell::parse_save_share_claim_link(U("pylora-quenfel://v1/cloud-saves/claim?token=T1&token=T2")), "T1");
  EXPECT_EQ(shell::parse_save_share_claim_link(U("pylora-quenfel://v1/cloud-saves/claim?token=")), std::nullopt);
  EXPECT_EQ(shell::parse_save_share_claim_link(U("pylora-quenfel://v1/cloud-saves/claim")), std::nullopt);
  EXPECT_EQ(shell::parse_save_share_claim_link(U("pylora-quenfel://v1/cloud-saves/claim/x?token=T")), std::nullopt);
}

struct DeepLinkApp : ::testing::Test {
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  fw::AppHandle app;
  void SetUp() override {
    rt::set_main_thread(&loop);
    fw::Builder builder;
    // The launch state has to be registered before a link is handled, because looking up a type
    // that was never managed ends the program.
    builder.manage_shared(std::make_shared<shell::PendingGameLaunch>());
    app = builder.build(fw::AppContext{}, backend, runtime);
    backend.attach(app);
    ASSERT_TRUE(app->backend().create_window(fw::WindowConfig{}));
  }
  void TearDown() override { rt::set_main_thread(nullptr); }
};

TEST_F(DeepLinkApp, LaunchLinkIsKeptBeforeTheEventAndTakenOnce) {
  ASSERT_TRUE(backend.minimize("main").ok());
  const std::string id = kId;
  // Taking the request inside the listener shows the order: the request is already stored when the
  // event is sent. Were the event sent first, the listener would find nothing to take.
  std::vector<std::optional<shell::GameLaunchRequest>> seen_at_event;
  app->listen("game-launch-request",
              [&](const fw::Event&) { seen_at_event.push_back(app->state<shell::PendingGameLaunch>().take()); });
  // The native listener runs within this call, so its result is compared without running the loop.
  shell::handle_deep_link_urls(*app, {U("pylora-quenfel://v1/games/" + id + "/launch?join=Q")});
  ASSERT_EQ(seen_at_event.size(), 1u);
  EXPECT_EQ(seen_at_event[0], (shell::GameLaunchRequest{id, "Q"}));
  auto w = backend.window("main");
  // The test's own minimize first, then what the link did.
  EXPECT_EQ(w.operations, (std::vector<std::string>{"minimize", "unminimize", "show", "set_focus"}));
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
}

TEST_F(DeepLinkApp, SecondLaunchReplacesTheFirstAndEventsGoToMainOnly) {
  // A second view in the same window, which must receive none of the events even though the
  // window's label is "main".
  backend.add_webview("auth", "https://sign-in.example/", "main");
  const std::string id = kId;
  const std::string id2 = "00000000-0000-4000-8000-000000000001";
  // The https link shows that the handler goes by the route and not by the scheme: with v1 as its
  // host it launches id2. The unknown route is passed over without an event and does not stop the
  // links after it.
  shell::handle_deep_link_urls(
      *app, {U("pylora-quenfel://v1/games/" + id + "/launch"), U("pylora-quenfel://v1/auth/verified?email=me%40x.y"),
             U("https://v1/games/" + id2 + "/launch"), U("pylora-quenfel://v1/unknown"),
             U("pylora-quenfel://v1/cloud-saves/claim?token=tok")});
  loop.run_pending();
  auto& pending = app->state<shell::PendingGameLaunch>();
  // There is room for one request only, so id2 has replaced id, and taking it empties the slot.
  // Both launches were still announced, in the order of the links.
  EXPECT_EQ(pending.take(), (shell::GameLaunchRequest{id2, std::nullopt}));
  EXPECT_EQ(pending.take(), std::nullopt);
  std::vector<std::string> events;
  for (const auto& d : backend.delivered()) {
    EXPECT_EQ(d.label, "main");
    events.push_back(d.event + " " + d.payload_json);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"game-launch-request {\"game_id\":\"" + id + "\",\"join_code\":null}",
                                              "auth-verified {\"email\":\"me@x.y\"}",
                                              "game-launch-request {\"game_id\":\"" + id2 + "\",\"join_code\":null}",
                                              "save-share-claim {\"token\":\"tok\"}"}));
}

}  // namespace
