// The launcher in the real window against pq-dev-service, pointed at it by
// the development override (PQ_AUTH_URL, PQ_API_URL) as a developer runs it.
// dev-service-e2e starts the service and runs this program once per stage,
// each a fresh start of the launcher on the same folders:
//
//   desktop_dev_service_e2e STAGE WORK_DIR
//
// Each stage is a file of stages/ (what it does is said at its top), in the
// table of stage.hpp; this start-up is the same for all of them.
//
// The credentials live in a file of the test's folder so that they outlive
// the process, as the desktop's keyring does for the real program.
// PQ_E2E_SCREENSHOT=<folder> keeps a picture of the screen at each step.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "app/run.hpp"
#include "app/services.hpp"
#include "assets/asset_table.hpp"
#include "assets/policy.hpp"
#include "auth/auth_state.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/window_plugin.hpp"
#include "dev_service_e2e/stage.hpp"
#include "framework/app.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/credential_store.hpp"
#include "program/commands.hpp"
#include "shell/navigation.hpp"
#include "support/window_test.hpp"

namespace {

using namespace pq;
using e2e::check;

// Entries in one JSON file, rewritten whole on every change.
class FileCredentialStore final : public platform::CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::optional<std::string> read(std::string_view entry) override {
    auto all = load();
    const json::Value* v = all.find(entry);
    return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  }
  Status write(std::string_view entry, std::string_view text) override {
    auto all = load();
    all[entry] = std::string(text);
    return write_file_atomic(file_, json::to_compact(all));
  }
  void remove(std::string_view entry) override {
    auto all = load();
    all.as_object().erase(std::string(entry));
    (void)write_file_atomic(file_, json::to_compact(all));
  }

 private:
  json::Value load() {
    auto text = read_file(file_);
    auto parsed = text.ok() ? json::parse(*text) : Result<json::Value>(err("none"));
    return parsed.ok() && parsed->is_object() ? *parsed : json::Value(json::Object{});
  }
  std::filesystem::path file_;
};

const e2e::Stage* stage_named(const std::string& name) {
  for (const auto& s : e2e::stages())
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* seconds = std::getenv(e2e::kGameSeconds)) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
    return 0;
  }
  if (argc < 3) {
    std::string names;
    for (const auto& s : e2e::stages()) names += (names.empty() ? "" : "|") + std::string(s.name);
    std::fprintf(stderr, "usage: desktop_dev_service_e2e %s WORK_DIR\n", names.c_str());
    return 2;
  }
  const std::string stage = argv[1];
  const std::filesystem::path work = argv[2];
  const e2e::Stage* chosen = stage_named(stage);
  // The launcher's own log of each stage, shown by the script when a stage fails.
  log::Config log_config;
  log_config.to_stdout = false;
  log_config.folder = work / "logs";
  log_config.base_name = stage;
  log::init(log_config);

  const app::ServiceAddresses& addresses = app::service_addresses();
  check(addresses.development, "the launcher took the development service at " + addresses.auth_url);
  auto services = app::make_auth_services(std::make_unique<FileCredentialStore>(work / "credentials.json"),
                                          auth::RosterFile(work, [] { return std::string("com.example.e2e"); }),
                                          app::build_auth_config(), addresses.api_url + "/api", roaming_app_data_dir());
  auto auth_state = services.state;

  const assets::AssetTable& table = assets::AssetTable::embedded();
  auto host = testing::test_host("dev-service", table, {},
                                 assets::with_media_origin(assets::production_policy(), addresses.api_url));
  // Named as the program names its window (app::run).
  host.application_name = std::string(app::kProductName);
  host.website_data_dir = work / "webview";
  host.asset_scope_root = roaming_app_data_dir();
  if (chosen && chosen->single_instance) {
    // The running launcher as the desktop knows it: the program's own
    // application id, one instance on the session bus, so that the program
    // the desktop entry starts hands its link over to this window.
    host.application_id = std::string(kAppIdentifier);
    host.single_instance = true;
  }
  std::vector<std::string> args{argv[0]};
  // A launcher started by a link while none runs: the link is its argument,
  // its addresses come from dev-service.json alone (the script sets no
  // variable); the link names ada's first game.
  std::string linked_title;
  if (chosen && chosen->started_by_link) {
    check(!std::getenv("PQ_API_URL") && !std::getenv("PQ_AUTH_URL"),
          "the launcher started by the link has no address variables");
    std::string linked_id = "0e0c0f5e-0000-4000-8000-000000000000";
    ::setenv("PQ_API_URL", addresses.api_url.c_str(), 1);  // for act_as only
    if (auto list = json::parse(e2e::act_as("ada", "GET", "/api/library/me/list"));
        list.ok() && list->is_array() && !list->as_array().empty())
      if (const json::Value* g = list->as_array().front().find("game")) {
        linked_id = g->find("id")->as_string();
        linked_title = g->find("title")->as_string();
      }
    ::unsetenv("PQ_API_URL");
    args.push_back("pylora-quenfel://v1/games/" + linked_id + "/launch");
  }
  testing::TestWindow window(std::move(host), args);
  auto& backend = window.backend;
  auto commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
  auto app = app::build_in_window(app::assemble(commands, args, std::move(services), platform::make_linux_shell()),
                                  app::build_app_context(), backend, window.runtime);

  auto steps = std::make_shared<e2e::Steps>();
  steps->backend = &backend;
  e2e::StageContext context{.stage = stage,
                            .work = work,
                            .addresses = addresses,
                            .auth_state = auth_state,
                            .window = window,
                            .backend = backend,
                            .app = app,
                            .steps = steps,
                            .linked_title = linked_title};
  context.main_poll = [&backend](std::string script, std::function<bool(const std::string&)> answer) {
    return e2e::Poll{&backend, "main", std::move(script), std::move(answer)};
  };
  context.answer_signing = [&context]() {
    const unsigned long w = e2e::confirm_dialog_window();
    if (!w) {
      context.dialog_window = 0;
      return;
    }
    if (w != context.dialog_window) {
      context.dialog_window = w;
      context.seen_at = g_get_monotonic_time();
      ++context.signing_dialogs;
      context.signing_texts.push_back(e2e::confirm_dialog_message());
      return;
    }
    if (g_get_monotonic_time() - context.seen_at > 1'200'000) {
      e2e::answer_confirm_dialog(w, true);
      context.seen_at = g_get_monotonic_time();
    }
  };
  if (!chosen) {
    std::fprintf(stderr, "unknown stage %s\n", stage.c_str());
    return 2;
  }
  chosen->fill(context);

  window.time_limit(chosen->limit, [steps] {
    std::printf("FAIL timed out after step %s; the next step last saw: %s\n",
                steps->reached.empty() ? "(none)" : steps->reached.c_str(), steps->last_answer.c_str());
    e2e::screenshot("timeout");
  });
  backend.post([&] { e2e::Steps::run(steps); });
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);

  check(backend.exit_code() == 0, stage + ": every step was reached");
  if (chosen->verify) chosen->verify(context);
  return check.finish();
}
