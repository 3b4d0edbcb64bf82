// What a held payment may hold up and how it ends, what a lost plan change
// reads back as, what a top-up needs before it is sent, and the native
// consent before a paid plan or membership is given up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/in_flight.hpp"
#include "checkout/change_consent.hpp"
#include "checkout/plan_records.hpp"
#include "json/codec.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using platform::ConfirmAnswer;
using testing::FakeReply;
using testing::RecordedRequest;

struct MoneyHolds : testing::SigningAppTest {
  void SetUp() override {
    SigningAppTest::SetUp();
    forget_holds();
    free_purchase_open("pt-1");
  }
  void TearDown() override { forget_holds(); }
  static void forget_holds() {
    harness->app->state<api::InFlightGuard>().clear();
    std::filesystem::remove_all(harness->dir.path() / "held-payments");
  }
  api::InFlightGuard& guard() { return harness->app->state<api::InFlightGuard>(); }
  std::size_t sent_to(std::string_view target) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : server.requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  // The backend: the purchase list as `listed` says (pt-1 open with its one
  // game unless gone or paid); a card confirmation cut before it arrives.
  void serve() {
    server.set_handler([this](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      ++arrivals[r.method + " " + r.path()];
      const std::string path = r.path();
      if (path == "/api/store/confirm-payment") return FakeReply::reset();
      if (path == "/api/support/me/purchases") {
        if (listed == "gone") return FakeReply::json(200, R"({"purchases":[]})");
        return FakeReply::json(200, std::string(R"({"purchases":[{"payment_transaction_id":"pt-1",)") +
                                        (listed == "paid" ? R"("paid_at":"2026-12-30T10:00:00Z",)" : "") +
                                        R"("amount":1999,"currency":"usd","lines":[{"asset_id":"g1","kind":"game",)"
                                        R"("title":"Game One"}]}]})");
      }
      if (path == "/api/store/payment-transaction" && r.method == "DELETE") {
        listed = "gone";
        return FakeReply::json(200, R"({"status":"deleted"})");
      }
      if (path == "/api/store/buy" || path == "/api/store/checkout/edition")
        return FakeReply::json(500, R"({"error":"not in this test"})");
      return FakeReply::json(404, "no route");
    });
  }
  int sent(const std::string& method_and_path) {
    std::lock_guard lock(mu);
    return arrivals[method_and_path];
  }
  std::mutex mu;
  std::map<std::string, int> arrivals;
  std::string listed = "open";
};

const std::string kConfirm = R"({"paymentTransactionId":"pt-1","confirmationToken":"tok_3ds_lost"})";

// A card confirmation whose answer was lost holds up only a purchase of its
// items; the page lists it by what it buys; giving it up ends it as not
// paid once the backend answers "deleted", and the same confirmation then
// says so without being sent again.
TEST_F(MoneyHolds, AHeldCardConfirmationBlocksOnlyItsItemsAndEndsWhenGivenUp) {
  serve();
  EXPECT_EQ(call("confirm_store_payment", kConfirm).json, rejected(std::string(api::kOutcomeUnknown)));
  EXPECT_EQ(guard().held(), 1u);
  // Other items open; the same item does not.
  call("buy_self", R"({"assets":{"assets":[{"id":"g2"}]}})");
  call("checkout_edition", R"({"editionId":"e1"})");
  EXPECT_EQ(call("buy_self", R"({"assets":{"assets":[{"id":"g1"}]}})").json,
            rejected(std::string(api::kHeldElsewhere)));
  EXPECT_EQ(sent("POST /api/store/buy"), 1);
  EXPECT_EQ(sent("POST /api/store/checkout/edition"), 1);
  // Other payments go on.
  server.route("GET", "/api/plan", FakeReply::json(200, "{}"));
  EXPECT_EQ(call("get_held_purchases").json,
            R"([{"payment_transaction_id":"pt-1","state":"held","titles":["Game One"],"amount":1999,)"
            R"("currency":"usd"}])");
  // "Give up this purchase".
  EXPECT_EQ(call("delete_payment_transaction").json, R"({"status":"deleted"})");
  EXPECT_EQ(guard().held(), 0u);
  EXPECT_EQ(call("get_held_purchases").json, "[]");
  EXPECT_EQ(call("confirm_store_payment", kConfirm).json, rejected(std::string(api::kNotCarriedOut)));
  EXPECT_EQ(sent("POST /api/store/confirm-payment"), 1);
  call("buy_self", R"({"assets":{"assets":[{"id":"g1"}]}})");
  EXPECT_EQ(sent("POST /api/store/buy"), 2);
}

// "Check again": a purchase the backend lists as paid ends as paid, one it no
// longer lists as open ends as not paid; while it lists it open, it stays.
TEST_F(MoneyHolds, CheckingAgainEndsAHoldByTheBackendsList) {
  for (const std::string then : {"open", "paid", "gone"}) {
    forget_holds();
    listed = "open";
    serve();
    EXPECT_EQ(call("confirm_store_payment", kConfirm).json, rejected(std::string(api::kOutcomeUnknown))) << then;
    listed = then;
    const std::string state = then == "open" ? "held" : then == "paid" ? "paid" : "not_paid";
    const auto checked = call("get_held_purchases").json;
    EXPECT_NE(checked.find(R"("state":")" + state + "\""), std::string::npos) << then << ": " << checked;
    EXPECT_EQ(guard().held(), then == "open" ? 1u : 0u) << then;
  }
  EXPECT_EQ(sent("POST /api/store/confirm-payment"), 3);
}

// A move down the backend schedules for the period's end, whose answer was
// lost, reads back as scheduled: answered so, never as not made.
TEST_F(MoneyHolds, AScheduledPlanChangeWhoseAnswerWasLostReadsBackAsScheduled) {
  checkout::Plan pro;
  pro.plan = "pro";
  pro.billing.tier = "pro";
  pro.billing.interval = "year";
  pro.billing.scheduled_change = checkout::ScheduledPlanChange{"plus", "month", "2027-06-01"};
  bool reads_fail = true;
  int subscribes = 0;
  server.set_handler([&](const RecordedRequest& r) {
    if (r.path() == "/api/plan/subscribe") {
      ++subscribes;
      return FakeReply::reset();
    }
    if (r.path() == "/api/plan")
      return reads_fail ? FakeReply::json(503, "down") : FakeReply::json(200, json::to_text(pro));
    return FakeReply::json(404, "no route");
  });
  const std::string move_down = R"({"tier":"plus","interval":"month"})";
  // The reads do not answer at first: held, then read back by the same press.
  EXPECT_EQ(call("subscribe_plan", move_down).json, rejected(std::string(api::kOutcomeUnknown)));
  reads_fail = false;
  auto again = call("subscribe_plan", move_down);
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(again.json.rfind(R"({"mode":"scheduled",)", 0), 0u) << again.json;
  EXPECT_EQ(subscribes, 1);
  // Read back at once when the reads answer.
  auto direct = call("subscribe_plan", move_down);
  EXPECT_EQ(direct.json.rfind(R"({"mode":"scheduled",)", 0), 0u) << direct.json;
  EXPECT_EQ(subscribes, 2);
  EXPECT_EQ(guard().held(), 0u);
}

// A top-up whose balance cannot be read first is not sent, and nothing is
// held; a product key that does not preview first is not activated.
TEST_F(MoneyHolds, APaymentWhoseComparisonCannotBeReadFirstIsNotSent) {
  server.route("GET", "/api/wallet/balance", FakeReply::json(500, R"({"error":"internal"})"));
  server.route("POST", "/api/keys/preview", FakeReply::json(503, "down"));
  EXPECT_EQ(call("confirm_wallet_deposit", R"({"paymentIntentId":"pi_1"})").json,
            rejected(std::string(api::kNotReadBefore)));
  auto key = call("activate_code", R"({"code":"DEMO-KEY-0001","acceptNoResale":true})");
  EXPECT_FALSE(key.ok);
  EXPECT_EQ(key.json.rfind("\"API error 503", 0), 0u) << key.json;
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_NE(r.path(), "/api/wallet/deposit/confirm");
    EXPECT_NE(r.path(), "/api/keys/activate");
  }
  EXPECT_EQ(guard().held(), 0u);
  EXPECT_FALSE(std::filesystem::exists(harness->dir.path() / "held-payments") &&
               !std::filesystem::is_empty(harness->dir.path() / "held-payments"));
}

// ---- giving a paid plan up ----

std::string plus_plan() {
  checkout::Plan p;
  p.plan = "plus";
  p.quota_bytes = 100'000'000'000;
  p.max_versions = 10;
  p.features.save_sharing = true;
  p.tiers.push_back({"free", 7'000'000'000, 2, std::nullopt, std::nullopt, false});
  p.billing.tier = "plus";
  p.billing.interval = "month";
  p.billing.current_period_end = "2027-01-19T00:00:00Z";
  return json::to_text(p);
}

// Cancelling and withdrawing ask in the launcher's own window, naming what
// is lost; only its confirm button sends the change; a plan that cannot be
// read first sends nothing and asks nothing.
TEST_F(MoneyHolds, GivingAPaidPlanUpAsksNativelyFirst) {
  struct Case {
    std::string command, target, title, confirm;
  } cases[] = {
      {"cancel_premium_plan", "/api/plan/cancel", "Cancel Plus at the end of the period?", "Cancel Plus"},
      {"withdraw_premium_plan", "/api/plan/withdraw", "Withdraw from Plus now?", "Withdraw"},
  };
  for (const Case& c : cases) {
    reset_server();
    server.route("GET", "/api/plan", FakeReply::json(200, plus_plan()));
    server.route("POST", c.target,
                 FakeReply::json(200, c.command == "cancel_premium_plan"
                                          ? plus_plan()
                                          : R"({"plan":)" + plus_plan() + R"(,"refund":{"amount":0}})"));
    const std::size_t shown = dialogs->shown().size();
    dialogs->answer_next(ConfirmAnswer::Cancelled);
    EXPECT_EQ(call(c.command).json, rejected(std::string(checkout::kChangeDeclined))) << c.command;
    EXPECT_EQ(sent_to(c.target), 0u) << c.command;
    ASSERT_EQ(dialogs->shown().size(), shown + 1);
    const platform::ConfirmRequest asked = dialogs->shown().back();
    EXPECT_EQ(asked.title, c.title);
    EXPECT_EQ(asked.confirm_label, c.confirm);
    EXPECT_EQ(asked.cancel_label, "Keep Plus");
    EXPECT_EQ(asked.parent, "main");
    const std::vector<platform::ConfirmDetail> lost{
        {"Storage", "100 GB \u2192 7 GB"}, {"Versions per game", "10 \u2192 2"}, {"Save sharing", "Yes \u2192 No"}};
    for (const auto& line : lost)
      EXPECT_NE(std::find(asked.details.begin(), asked.details.end(), line), asked.details.end())
          << c.command << " " << line.label;
    if (c.command == "cancel_premium_plan") {
      EXPECT_NE(asked.message.find("until 2027-01-19"), std::string::npos) << asked.message;
      EXPECT_EQ(asked.details.front(), (platform::ConfirmDetail{"Active until", "2027-01-19"}));
    }
    dialogs->answer_next(ConfirmAnswer::Confirmed);
    auto made = call(c.command);
    EXPECT_TRUE(made.ok) << c.command << " " << made.json;
    EXPECT_EQ(sent_to(c.target), 1u) << c.command;
    // The plan cannot be read: nothing is asked or sent.
    reset_server();
    server.route("GET", "/api/plan", FakeReply::json(503, "down"));
    const std::size_t before = dialogs->shown().size();
    EXPECT_FALSE(call(c.command).ok);
    EXPECT_EQ(dialogs->shown().size(), before);
    EXPECT_EQ(sent_to(c.target), 0u);
  }
  // Resuming and retrying only restore what the user had: no dialog.
  reset_server();
  server.set_default(FakeReply::json(200, plus_plan()));
  const std::size_t before = dialogs->shown().size();
  EXPECT_TRUE(call("resume_premium_plan").ok);
  EXPECT_EQ(dialogs->shown().size(), before);
}

// ---- in-game memberships ----

const std::string kTiers = R"("tiers":[{"id":"free","name":"Free","pricePerMonth":0,"perks":[]},)"
                           R"({"id":"gold","name":"Gold","pricePerMonth":999,"perks":["x"]}])";
std::string store_with(const std::string& active) {
  return R"({"soft_currency":{"name":"Gems","balance":1},"categories":[],"items":[],"packs":[],)" + kTiers +
         (active.empty() ? "" : ",\"active_sub\":" + active) + "}";
}
const std::string kGoldHeld = R"({"tier":"Gold","tier_slug":"gold","pricePerMonth":999,"renews":"2027-01-19"})";

// A paid tier is never switched to directly (the card form takes it out);
// leaving or cancelling a paid membership asks natively first.
TEST_F(MoneyHolds, AMembershipThatCostsMoneyOrGivesUpAPaidOneNeedsTheUser) {
  const std::string store_path = "/api/store/game/g1/in-game";
  const std::string membership = "/api/store/game/g1/in-game/membership";
  struct Case {
    std::string command, payload, active;
    std::optional<ConfirmAnswer> answer;  // none: no dialog
    std::string title;
    bool sent;
    std::string refusal;
  } cases[] = {
      {"set_in_game_membership", R"({"gameId":"g1","tierId":"gold"})", "", std::nullopt, "", false,
       "Not changed: a paid membership is taken out through the card form (subscribe), never switched to directly."},
      {"set_in_game_membership", R"({"gameId":"g1","tierId":"unknown"})", "", std::nullopt, "", false,
       "Not changed: a paid membership is taken out through the card form (subscribe), never switched to directly."},
      {"set_in_game_membership", R"({"gameId":"g1","tierId":"free"})", "", std::nullopt, "", true, ""},
      {"set_in_game_membership", R"({"gameId":"g1","tierId":"free"})", kGoldHeld, ConfirmAnswer::Cancelled,
       "Leave the Gold membership for Free?", false, std::string(checkout::kChangeDeclined)},
      {"set_in_game_membership", R"({"gameId":"g1","tierId":"free"})", kGoldHeld, ConfirmAnswer::Confirmed,
       "Leave the Gold membership for Free?", true, ""},
      {"cancel_in_game_membership", R"({"gameId":"g1"})", kGoldHeld, ConfirmAnswer::Cancelled,
       "Cancel the Gold membership?", false, std::string(checkout::kChangeDeclined)},
      {"cancel_in_game_membership", R"({"gameId":"g1"})", kGoldHeld, ConfirmAnswer::Confirmed,
       "Cancel the Gold membership?", true, ""},
      {"cancel_in_game_membership", R"({"gameId":"g1"})",
       R"({"tier":"Gold","pricePerMonth":999,"renews":"2027-01-19","status":"canceled"})", std::nullopt, "", true, ""},
  };
  for (const Case& c : cases) {
    reset_server();
    server.route("GET", store_path, FakeReply::json(200, store_with(c.active)));
    server.route("PUT", membership, FakeReply::json(200, store_with("")));
    server.route("DELETE", membership, FakeReply::json(200, store_with("")));
    const std::size_t shown = dialogs->shown().size();
    if (c.answer) dialogs->answer_next(*c.answer);
    auto r = call(c.command, c.payload);
    SCOPED_TRACE(c.command + " " + c.payload + " " + c.active);
    EXPECT_EQ(dialogs->shown().size(), shown + (c.answer ? 1 : 0));
    if (c.answer) {
      EXPECT_EQ(dialogs->shown().back().title, c.title);
    }
    EXPECT_EQ(sent_to(membership), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_TRUE(r.ok) << r.json;
    } else {
      EXPECT_EQ(r.json, rejected(c.refusal));
    }
  }
}

}  // namespace
}  // namespace pq
