#pragma once
// The assembled application for the commands that sign: one per test
// program (the process-wide "api-error" cell keeps the first application it
// is given), a fake backend on loopback, a fake clock and scripted
// confirmation dialogs in place of the window's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "account_crypto/key_store.hpp"
#include "account_keys/signing_consent.hpp"
#include "checkout/change_consent.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_confirm_dialogs.hpp"
#include "features/account_crypto/payload_builder.hpp"
#include "support/process_app.hpp"

namespace pq::testing {

inline constexpr std::int64_t kSigningNow = 1'700'000'000;

// An ownership payload of kind 9 (a resale order: 1000-2500 USD), in hex.
inline std::string resale_payload_hex() {
  PayloadBuilder resale;
  resale.fill(16, 0).u64(1000).u64(2500).u64(0).raw("USD").u64(0).fill(16, 0);
  return resale.hex(9);
}

struct SigningAppTest : ::testing::Test {
  inline static AssembledApp* harness = nullptr;
  inline static FakeClock clock{UtcTime{kSigningNow, 0}};
  inline static platform::ScriptedConfirmDialogs* dialogs = nullptr;
  FakeBackend& server = harness->backend;

  static void SetUpTestSuite() {
    if (harness) return;
    harness = new_process_app();
    AssembledApp::Options options;
    options.sign_in_origin = harness->backend.origin();
    options.clock = &clock;
    harness->start(std::move(options));
    auto scripted = std::make_shared<platform::ScriptedConfirmDialogs>();
    dialogs = scripted.get();
    harness->app->state<account_keys::SigningConsent>().set_dialogs(scripted);
    harness->app->state<checkout::ChangeConsent>().set_dialogs(scripted);
  }
  void SetUp() override {
    reset_server();
    sign_in("u1");
  }
  // The backend answers 404 to everything and has seen nothing: no route or
  // queued reply of an earlier test survives into the next one.
  void reset_server() {
    harness->auth->backend().set_base(server.origin() + "/api");
    server.set_handler(nullptr);
    server.clear_replies();
    server.set_default(FakeReply::json(404, "no route"));
    server.clear_log();
  }
  void sign_in(const std::string& account) {
    harness->auth->refresh_gate().settle();
    harness->sign_in(AssembledApp::live_session(account, kSigningNow));
  }
  void sign_out() { harness->auth->replace_session(std::nullopt); }
  // A free purchase of nothing, open now and prepared with nothing to sign:
  // its payment may go out (until the signed-in user changes, another
  // purchase opens or it is paid).
  static void free_purchase_open(const std::string& transaction) {
    auto& consent = harness->app->state<account_keys::SigningConsent>();
    consent.opened({transaction, {}, 0, 0, 0, std::nullopt, std::nullopt, "usd"});
    consent.prepared({transaction, {}, {}, {}});
  }
  account_crypto::AccountKeys& keys() { return harness->app->state<account_crypto::AccountKeys>(); }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, std::chrono::seconds(30));
  }
  static std::string rejected(const std::string& text) { return "\"" + text + "\""; }
};

}  // namespace pq::testing
