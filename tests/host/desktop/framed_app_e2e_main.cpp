// The app inside a frame of another origin, in a real window: the main page
// frames a player page of a loopback origin (as a store description frames a
// video player), and the player page frames the app's own pages in turn. The
// framed copies must not run: a script of theirs would call the program's
// commands with the app's own origin, under a page the user never sees. The
// card form's page, which the app's page frames, must not run in the
// player's frame either: it would lay the real card form under the player's
// content.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "assets/policy.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "framework/app.hpp"
#include "ipc/guard.hpp"
#include "json/writer.hpp"
#include "support/asset_fixture.hpp"
#include "support/loopback_page.hpp"
#include "support/window_test.hpp"

#include <glib.h>

namespace {

using namespace pq;

// The app's pages a player could frame: the page itself and a route of the
// app, which is served as the same page.
constexpr const char* kFramedUrls[] = {"app://localhost/", "app://localhost/index.html", "app://localhost/store"};

const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/app.js"></script></head>
<body><div id="app"></div></body></html>)";

// Framed, the page names itself to the native side; on top it frames the
// player and reports once the player has tried all its frames.
const char* kScript = R"js(
const call = (cmd, body) =>
  fetch("ipc://localhost/" + cmd, {method: "POST", body: JSON.stringify(body)});
if (window !== window.top) {
  call("framed_ran", {href: location.href});
} else {
  window.addEventListener("message", (e) => {
    if (e.data === "player-done") setTimeout(() => call("report", {}), 1500);
    if (e.data && e.data.cardRan) call("card_ran", {ancestors: e.data.cardRan.join(" ")});
  });
  const card = document.createElement("iframe");
  card.src = CARD_URL;
  document.body.appendChild(card);
  const player = document.createElement("iframe");
  player.src = PLAYER_URL;
  document.body.appendChild(player);
}
)js";

// The card form's page: when its script runs, it names its ancestors to its
// parent (the app's page, or the player, which passes the message on).
const char* kCardPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><form id="card">card</form><script>
parent.postMessage({cardRan: [...location.ancestorOrigins]}, "*");
</script></body></html>)";

std::string card_url() { return std::string(assets::kCardFrameOrigin) + std::string(assets::kCardFramePage); }

// The player page: one frame per app page; done when every frame has loaded
// (or failed to), or after a few seconds.
std::string player_page() {
  std::string frames;
  for (const char* url : kFramedUrls) frames += fmt::format(R"(<iframe src="{}"></iframe>)", url);
  frames += fmt::format(R"(<iframe src="{}"></iframe>)", card_url());
  return fmt::format(
      "<!doctype html><html><body>{}<script>"
      "let left = {};"
      "addEventListener('message', (e) => {{ if (e.data && e.data.cardRan) parent.postMessage(e.data, '*'); }});"
      "const done = () => parent.postMessage('player-done', '*');"
      "for (const f of document.querySelectorAll('iframe')) f.addEventListener('load', () => {{ if (--left === 0) "
      "done(); }});"
      "setTimeout(done, 5000);"
      "</script></body></html>",
      frames, std::size(kFramedUrls) + 1);
}

}  // namespace

int main(int argc, char** argv) {
  testing::LoopbackPage player(player_page());

  std::string script = "const PLAYER_URL = ";
  json::append_quoted(script, player.origin() + "/player.html");
  script += ";\nconst CARD_URL = ";
  json::append_quoted(script, card_url());
  script += ";\n";
  script += kScript;
  testing::AssetFixture fixture{
      {"/index.html", kPage}, {"/assets/app.js", script}, {std::string(assets::kCardFramePage), kCardPage}};
  auto table = fixture.table();

  // The shipped policy, with the loopback page as one more frame source, as
  // the video hosts are.
  assets::Policy policy = assets::production_policy();
  for (auto& [directive, sources] : policy)
    if (directive == "frame-src") sources += " " + player.origin();
  auto host = testing::test_host("framed-app", table, {}, policy);
  testing::Checks check;

  const auto logs = std::filesystem::temp_directory_path() / ("pq-framed-app-e2e-" + std::to_string(::getpid()));
  std::filesystem::remove_all(logs);
  log::Config log_config;
  log_config.folder = logs;
  log_config.to_stdout = false;
  log::init(log_config);

  testing::TestWindow window(std::move(host), std::vector<std::string>(argv, argv + argc));
  auto& backend = window.backend;
  auto& runtime = window.runtime;
  const std::string player_origin = player.origin();
  backend.set_navigation_hooks({[player_origin](const std::string& url, bool) {
                                  return url == "about:blank" || url.rfind("app://localhost", 0) == 0 ||
                                         url == card_url() || url.rfind(player_origin + "/", 0) == 0;
                                },
                                nullptr, nullptr});

  bool reported = false;
  std::vector<std::string> framed_calls;
  std::vector<std::string> card_calls;
  fw::Builder builder;
  builder.invoke_handler([&](fw::Invoke& invoke) {
    // Seen before the guard: a framed app page carries the app's own origin,
    // so the guard alone would let it through.
    if (invoke.message.command == "framed_ran") framed_calls.push_back(std::get<std::string>(invoke.message.body));
    if (invoke.message.command == "card_ran") card_calls.push_back(std::get<std::string>(invoke.message.body));
    return ipc::guard_invoke(invoke, [&](fw::Invoke& admitted) {
      admitted.resolver.resolve_json("null");
      if (admitted.message.command == "report") {
        reported = true;
        backend.quit(0);
      }
      return true;
    });
  });
  builder.setup([](fw::App& app) {
    fw::WindowConfig main;
    main.width = 1024;
    main.height = 700;
    return app.backend().create_window(main);
  });
  auto app = builder.build(app::build_app_context(), backend, runtime);
  backend.attach(app);
  window.time_limit(60);
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);
  runtime.shutdown();

  std::string shown;
  for (const auto& c : framed_calls) shown += " " + c;
  check(reported, "the app's page ran on top and framed the player");
  check(framed_calls.empty(), "no framed app page ran a script;" + shown);
  std::string cards;
  for (const auto& c : card_calls) cards += " " + c;
  check(card_calls.size() == 1 && card_calls[0].find("\"app://localhost\"") != std::string::npos,
        "the card form ran once, framed by the app's page alone;" + cards);
  const std::string log_text = read_file(logs / "pylora.log").value_or("");
  for (const std::string url : kFramedUrls)
    check(log_text.find("refused an app page inside a frame: " + url + "\n") != std::string::npos,
          "the host refused " + url + " in the player's frame");

  log::shutdown();
  std::filesystem::remove_all(logs);
  return check.finish();
}
