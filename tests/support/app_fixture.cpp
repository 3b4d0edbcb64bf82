#include "support/app_fixture.hpp"

namespace pq::testing {

auth::AuthConfig test_auth_config(std::string sign_in_origin) {
  return auth::AuthConfig{std::move(sign_in_origin), "pylora-desktop", "https://api.example.test"};
}

app::AuthServices memory_auth_services(const std::filesystem::path& dir, auth::AuthConfig config,
                                       const std::string& api_origin, const Clock* clock,
                                       platform::MemoryCredentialStore** store_out) {
  auto store = std::make_unique<platform::MemoryCredentialStore>();
  if (store_out) *store_out = store.get();
  return app::make_auth_services(
      std::move(store), auth::RosterFile(dir, [] { return std::string("com.example.test"); }), std::move(config),
      api_origin.empty() ? api::default_api_base() : api_origin + "/api", dir, clock);
}

AssembledApp::AssembledApp() {
  ::setenv(std::string(app::kSdkPortVariable).c_str(), "0", 1);
  rt::set_main_thread(&loop);
}

AssembledApp::~AssembledApp() { rt::set_main_thread(nullptr); }

void AssembledApp::start(Options options) {
  auto services =
      memory_auth_services(options.app_data.value_or(dir.path()), test_auth_config(options.sign_in_origin),
                           options.api_origin.empty() ? backend.origin() : options.api_origin, options.clock, &store);
  auth = services.state;
  if (options.signed_in) auth->replace_session(*options.signed_in);
  if (options.cloud_user_id) auth->set_cloud_user_id(*options.cloud_user_id);
  app = app::assemble(commands, std::move(options.args), std::move(services), borrowed<platform::Shell>(shell))
            .build(app::build_app_context(), windows, runtime);
  windows.attach(app);
  fw::Builder::run(app, windows);
  windows.set_url("main", "app://localhost/index.html");
}

void AssembledApp::start() { start(Options{}); }

auth::CachedSession AssembledApp::live_session(std::string account, std::int64_t now) {
  const auto t = static_cast<std::uint64_t>(now);
  return auth::CachedSession{
      {std::move(account), "u@x.test", {}, {}, {}}, {"rt-1", "access-1", "id-1", t + 3600}, t, t};
}

void AssembledApp::sign_in(const auth::CachedSession& session) { auth->replace_session(session); }

fw::InvokeResponse AssembledApp::call(const std::string& command, const std::string& body,
                                      std::chrono::milliseconds timeout) {
  return windows.invoke("main", command, body, {{"Origin", "app://localhost"}}, timeout);
}

}  // namespace pq::testing
