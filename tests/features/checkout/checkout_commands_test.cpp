// The paying commands called the way the web interface calls them, on the
// assembled application, against a fake backend on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_keys/signing_consent.hpp"
#include "api/in_flight.hpp"
#include "checkout/plan_records.hpp"
#include "json/codec.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::RecordedRequest;

// It has no `payment_intent`, which a later test expects to be answered as null, and that test
// also replaces the text of `stripe_amount` literally.
constexpr std::string_view kBuyAnswer =
    R"({"payment_transaction_id":"pt-1","gross_amount":1999,"net_amount":1999,"tax_amount":0,"wallet_amount":1999,)"
    R"("stripe_amount":0,"currency":"usd","tax_inclusive_display":true,"region_code":"US","expected_country":"US",)"
    R"("customer_email":"u@x.test"})";

// Shared ground for the tests below: commands are called on the application, their answers are
// collected by pumping its windows, and the fake server's log shows what was sent.
struct CheckoutCommands : testing::SigningAppTest {
  CheckoutCommands() {
    // No call may count as in flight and no payment may be held on disk when a test begins, since
    // either could change how a payment command answers.
    harness->app->state<api::InFlightGuard>().clear();
    std::filesystem::remove_all(harness->dir.path() / "held-payments");
  }
  // The payments below pay a free purchase prepared with nothing to sign.
  void SetUp() override {
    // Overriding SetUp replaces the base version, so it has to be called here, before the purchase
    // is opened.
    SigningAppTest::SetUp();
    free_purchase_open("pt-1");
  }
  // A failed call is recorded but does not stop the test, and the answer is returned either way.
  fw::InvokeResponse call_ok(const std::string& command, const std::string& payload) {
    auto r = call(command, payload);
    EXPECT_TRUE(r.ok) << command << " " << r.json;
    return r;
  }
  // Returns before the command has answered, so several calls can overlap. The answer arrives
  // while the windows are pumped; collect it with wait().
  std::future<fw::InvokeResponse> call_later(const std::string& command, const std::string& payload) {
    return harness->windows.invoke_later("main", command, payload, {{"Origin", "app://localhost"}});
  }
  // Requests the backend has seen at `target`: work that a sign-in starts in
  // the background may reach it too.
  std::size_t sent_to(std::string_view target) const {
    // Matches the full path and ignores the method, so a GET and a POST to one path are counted
    // together.
    std::size_t n = 0;
    for (const RecordedRequest& r : server.requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  // Polls with a zero timeout so that this thread keeps pumping instead of blocking on the future.
  // get() uses the future up, so each one can be waited for once.
  fw::InvokeResponse wait(std::future<fw::InvokeResponse>& answer) {
    EXPECT_TRUE(harness->windows.pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
    return answer.get();
  }
};

// Opening a purchase: one at a time per account.
TEST_F(CheckoutCommands, OnePurchaseIsStartedAtATimePerAccount) {
  // The two-second delay keeps the first purchase open while the second is tried.
  server.set_default(FakeReply::json(200, std::string(kBuyAnswer)).after(2000ms));
  auto cart = call_later("buy_self", R"({"assets":{"assets":[{"id":"a"}]}})");
  // The first request must have reached the server before the second call starts; otherwise the
  // test could not tell which of the two holds the account's place.
  ASSERT_TRUE(harness->windows.pump_until([&] { return sent_to("/api/store/buy") == 1u; }, 5s));
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().size(), 1u);
  auto edition = call_later("checkout_edition", R"({"editionId":"e1"})");
  // The refusal is collected first, and the cart's purchase still succeeds afterwards: being
  // refused does not disturb the call that holds the place.
  EXPECT_EQ(wait(edition).json, rejected("A purchase is already being started."));
  EXPECT_TRUE(wait(cart).ok);
  // Summing both paths shows that the refused edition checkout sent nothing.
  EXPECT_EQ(sent_to("/api/store/buy") + sent_to("/api/store/checkout/edition"), 1u);
}

// Every command's method, path and exact body, with the absent, null and
// empty forms of its optional keys.
TEST_F(CheckoutCommands, SendsEachRequestAsTheBackendExpects) {
  // Page keys are camelCase and backend keys snake_case, written in alphabetical order. An absent
  // or null option is dropped by the edition commands, while `buy_self` and `prepare_assets` send
  // an absent `use_wallet` as null and `execute_purchase` does so with `payment_provider_id`. An
  // empty string is a value and is sent.
  struct Case {
    // Bodies are compared byte for byte. Unknown keys such as `extra` and `other` are dropped,
    // `withdraw_premium_plan` adds its own `confirm`, and an id with slashes is escaped so that
    // `g/../wallet` stays one path segment. An empty `body` means no body, which differs from
    // "{}".
    std::string command, payload, method, target, body;
  } cases[] = {
      {"get_game_pricing", R"({"gameId":"g-7"})", "GET", "/api/store/game/g-7/pricing", ""},
      {"get_game_pricing", R"({"gameId":"g/../wallet"})", "GET", "/api/store/game/g%2F..%2Fwallet/pricing", ""},
      {"preview_edition_checkout", R"({"editionId":"e1","promotionCode":""})", "POST",
       "/api/store/checkout/edition/preview", R"({"edition_id":"e1","promotion_code":""})"},
      {"preview_edition_checkout", R"({"editionId":"e1","promotionCode":null})", "POST",
       "/api/store/checkout/edition/preview", R"({"edition_id":"e1"})"},
      {"checkout_edition", R"({"editionId":"e1"})", "POST", "/api/store/checkout/edition", R"({"edition_id":"e1"})"},
      {"checkout_edition", R"({"editionId":"e1","useWallet":false})", "POST", "/api/store/checkout/edition",
       R"({"edition_id":"e1","use_wallet":false})"},
      {"checkout_edition", R"({"editionId":"e1","useWallet":null,"promotionCode":"SPRING"})", "POST",
       "/api/store/checkout/edition", R"({"edition_id":"e1","promotion_code":"SPRING"})"},
      {"buy_self", R"({"assets":{"assets":[{"id":"a","extra":1}],"other":2}})", "POST", "/api/store/buy",
       R"({"assets":[{"id":"a"}],"use_wallet":null})"},
      {"buy_self", R"({"assets":{"assets":[],"use_wallet":true,"promotion_code":"X"}})", "POST", "/api/store/buy",
       R"({"assets":[],"promotion_code":"X","use_wallet":true})"},
      {"prepare_assets", R"({"assets":{"assets":[{"id":"a"}]}})", "POST", "/api/store/prepare-assets",
       R"({"assets":[{"id":"a"}],"use_wallet":null})"},
      {"prepare_edition_checkout", R"({"editionId":"e1"})", "POST", "/api/store/checkout/edition/prepare",
       R"({"edition_id":"e1"})"},
      {"execute_purchase", R"({"paymentTransactionId":"pt-1"})", "POST", "/api/store/execute-purchase",
       R"({"payment_provider_id":null,"payment_transaction_id":"pt-1"})"},
      {"delete_payment_transaction", "{}", "DELETE", "/api/store/payment-transaction", ""},
      {"get_wallet_balance", "{}", "GET", "/api/wallet/balance", ""},
      {"create_wallet_deposit", R"({"amount":2500})", "POST", "/api/wallet/deposit", R"({"amount":2500})"},
      {"create_wallet_deposit", R"({"amount":-5})", "POST", "/api/wallet/deposit", R"({"amount":-5})"},
      {"confirm_wallet_deposit", R"({"paymentIntentId":"pi_1"})", "POST", "/api/wallet/deposit/confirm",
       R"({"payment_intent_id":"pi_1"})"},
      {"complete_wallet_payment", R"({"paymentTransactionId":"pt-1"})", "POST", "/api/store/complete-wallet-payment",
       R"({"payment_transaction_id":"pt-1"})"},
      {"preview_activation_code", R"({"code":"ab-12"})", "POST", "/api/keys/preview", R"({"code":"ab-12"})"},
      {"activate_code", R"({"code":"K","acceptNoResale":false})", "POST", "/api/keys/activate",
       R"({"accept_no_resale":false,"code":"K"})"},
      {"get_supported_creator", "{}", "GET", "/api/account/creator", ""},
      {"set_supported_creator", R"({"code":""})", "PUT", "/api/account/creator", R"({"code":""})"},
      {"clear_supported_creator", "{}", "DELETE", "/api/account/creator", ""},
      {"preview_promo_code", R"({"code":"free30"})", "POST", "/api/promo/preview", R"({"code":"free30"})"},
      {"redeem_promo_code", R"({"code":"FREE30"})", "POST", "/api/promo/redeem", R"({"code":"FREE30"})"},
      {"get_plan", "{}", "GET", "/api/plan", ""},
      {"get_plan_history", "{}", "GET", "/api/plan/history", ""},
      {"preview_plan_change", R"({"tier":"pro","interval":"year","immediateStart":true})", "POST", "/api/plan/preview",
       R"({"interval":"year","tier":"pro"})"},
      {"subscribe_plan", R"({"tier":"plus","interval":"month","promotionCode":"","immediateStart":false})", "POST",
       "/api/plan/subscribe", R"({"immediate_start":false,"interval":"month","promotion_code":"","tier":"plus"})"},
      {"resume_premium_plan", "{}", "POST", "/api/plan/resume", ""},
      {"cancel_premium_plan", "{}", "POST", "/api/plan/cancel", "{}"},
      {"cancel_premium_plan", R"({"feedback":"other","comment":null})", "POST", "/api/plan/cancel",
       R"({"feedback":"other"})"},
      {"withdraw_premium_plan", "{}", "POST", "/api/plan/withdraw", R"({"confirm":true})"},
      {"cancel_scheduled_plan_change", "{}", "POST", "/api/plan/schedule/cancel", ""},
      {"start_payment_method_update", "{}", "POST", "/api/plan/payment-method", ""},
      {"confirm_payment_method_update", R"({"setupIntentId":""})", "POST", "/api/plan/payment-method/confirm",
       R"({"setup_intent_id":""})"},
      {"retry_plan_payment", "{}", "POST", "/api/plan/retry-payment", ""},
  };
  for (const Case& c : cases) {
    // The log has to start afresh for each case: `/api/store/checkout/edition` occurs three times
    // in the table, yet one request is expected per case.
    reset_server();
    // An opening above ended the purchase the payments pay.
    if (c.command == "execute_purchase" || c.command == "complete_wallet_payment") free_purchase_open("pt-1");
    // Giving a paid plan up reads the plan and asks the user first.
    if (c.command == "cancel_premium_plan" || c.command == "withdraw_premium_plan") {
      // Both commands need a paid plan to give up, so the plan read must answer "plus".
      checkout::Plan plus;
      plus.plan = "plus";
      server.route("GET", "/api/plan", FakeReply::json(200, json::to_text(plus)));
      // The answer is queued before the call, because the command asks while it runs.
      dialogs->answer_next(platform::ConfirmAnswer::Confirmed);
    }
    // A top-up reads the balance first, a key its preview: without them nothing is sent.
    if (c.command == "confirm_wallet_deposit")
      server.route("GET", "/api/wallet/balance", FakeReply::json(200, R"({"balance":1000,"currency":"usd"})"));
    // The preview goes to a path of its own, so it does not add to the count taken for the
    // activation.
    if (c.command == "activate_code")
      server.route(
          "POST", "/api/keys/preview",
          FakeReply::json(200, R"({"asset_kind":"game","asset_id":"g","title":"G","key_type":"PROMO","includes":[]})"));
    // The answer is not examined: this loop is about the request, whatever the command makes of
    // the reply.
    call(c.command, c.payload);
    // A payment may read what it is compared with first; its own request goes once.
    ASSERT_EQ(sent_to(c.target), 1u) << c.command << " " << c.payload;
    // One copy of the log is searched, so both iterators belong to the same vector.
    const std::vector<RecordedRequest> log = server.requests();
    const RecordedRequest req =
        *std::find_if(log.begin(), log.end(), [&](const RecordedRequest& r) { return r.target == c.target; });
    EXPECT_EQ(req.method, c.method) << c.command;
    EXPECT_EQ(req.target, c.target) << c.command;
    EXPECT_EQ(req.body, c.body) << c.command << " " << c.payload;
    // The header goes with the body: cancelling a plan without feedback sends "{}" and has it,
    // resuming a plan sends nothing and has none.
    EXPECT_EQ(req.has_header("content-type"), !c.body.empty()) << c.command;
    EXPECT_EQ(req.header("authorization"), "Bearer access-1") << c.command;
  }
  // Signed out, nothing is sent; the purchases' consent went with the user.
  sign_out();
  // Cleared after the sign-out, so that the zero at the end counts just the calls made from here
  // on.
  reset_server();
  // The two payments are turned down for lacking an open purchase, not for the missing user, so
  // their expected text differs from that of the other commands.
  const std::string unsigned_payment = rejected(std::string(account_keys::kNotOpen));
  for (const Case& c : cases) {
    const bool purchase = c.command == "execute_purchase" || c.command == "complete_wallet_payment";
    EXPECT_EQ(call(c.command, c.payload).json, purchase ? unsigned_payment : rejected("User not authenticated"))
        << c.command;
  }
  // The card confirmation is not in the table because it has its own test; signed out, it gives
  // the same refusal as the other payments.
  EXPECT_EQ(call("confirm_store_payment", R"({"paymentTransactionId":"pt","confirmationToken":"ct"})").json,
            unsigned_payment);
  // The zero covers the preliminary reads too: no balance, key preview or plan is fetched for a
  // signed-out user.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CheckoutCommands, AnswersTravelWholeAndAmountsKeepTheirTypes) {
  server.route("POST", "/api/store/buy", FakeReply::json(200, std::string(kBuyAnswer)));
  auto bought = call_ok("buy_self", R"({"assets":{"assets":[{"id":"a"}]}})");
  // The comma after the 0 matters: it shows an integer, where a float would be written 0.0.
  EXPECT_NE(bought.json.find(R"("stripe_amount":0,)"), std::string::npos) << bought.json;
  // The backend's answer lacks this key; the page still gets it, as null.
  EXPECT_NE(bought.json.find(R"("payment_intent":null)"), std::string::npos) << bought.json;
  // Whole minor units only: a fraction is refused, not rounded.
  reset_server();
  std::string fractional(kBuyAnswer);
  // 17 is the length of `"stripe_amount":0`, so exactly the key and its value are replaced and the
  // rest of the answer stays valid.
  fractional.replace(fractional.find("\"stripe_amount\":0"), 17, "\"stripe_amount\":12.5");
  server.set_default(FakeReply::json(200, fractional));
  auto refused = call("checkout_edition", R"({"editionId":"e1"})");
  EXPECT_FALSE(refused.ok);
  // A wrong amount fails the whole answer; the page does not get the remaining fields.
  EXPECT_NE(refused.json.find("Failed to parse JSON response"), std::string::npos) << refused.json;
  // A balance is the backend's float, kept as it came.
  reset_server();
  server.set_default(FakeReply::json(200, R"({"balance":12.5,"currency":"eur"})"));
  EXPECT_EQ(call_ok("get_wallet_balance", "{}").json, R"({"balance":12.5,"currency":"eur"})");
  reset_server();
  // As the default reply, this serves the balance read beforehand as well as the confirmation. The
  // integer 2500 comes out as 2500.0 because a balance is held as a float.
  server.set_default(FakeReply::json(200, R"({"balance":2500,"currency":"usd"})"));
  EXPECT_EQ(call_ok("confirm_wallet_deposit", R"({"paymentIntentId":"pi"})").json,
            R"({"balance":2500.0,"currency":"usd"})");
  // A deposit amount must be a whole number; nothing is sent otherwise.
  reset_server();
  // Both a fraction and a number in quotes are refused before sending. The sign is not judged
  // here: the table above shows -5 being passed on to the backend.
  EXPECT_FALSE(call("create_wallet_deposit", R"({"amount":2500.5})").ok);
  EXPECT_FALSE(call("create_wallet_deposit", R"({"amount":"2500"})").ok);
  EXPECT_EQ(server.request_count(), 0u);
  // A creator answer without a creator reads as none; an empty body fails.
  server.set_default(FakeReply::json(200, "{}"));
  EXPECT_EQ(call_ok("clear_supported_creator", "{}").json, R"({"creator":null})");
  // A body of one space counts as empty, unlike "{}", which is an answer without a creator.
  server.set_default(FakeReply::json(200, " "));
  EXPECT_FALSE(call("get_supported_creator", "{}").ok);
}

// The card confirmation's own exchange.
TEST_F(CheckoutCommands, ConfirmingACardPaymentReadsRegionRefusalsAsAnswers) {
  const std::string payload = R"({"paymentTransactionId":"pt-1","confirmationToken":"ctok_1"})";
  // A 409 becomes an answer when either `error` or `status` says "region_mismatch"; another 409
  // stays an error with its body quoted. The first case has status "blocked" and is still reported
  // as "region_mismatch".
  struct Case {
    unsigned status;
    // `page` is the entire JSON the page receives: an object for an answer, a string for an error.
    // A region refusal drops `client_secret` and `payment_intent_id` even when the backend sent
    // them. `message` falls back to the `error` text, so "card_region" appears there, and is null
    // when neither exists.
    std::string body, page;
  } cases[] = {
      {409,
       R"({"error":"region_mismatch","status":"blocked","message":"Card from FR","expected_country":"US",)"
       R"("card_country":"FR","client_secret":"cs","payment_intent_id":"pi"})",
       R"({"status":"region_mismatch","payment_intent_id":null,"client_secret":null,"expected_country":"US",)"
       R"("card_country":"FR","message":"Card from FR","error":"region_mismatch"})"},
      {409, R"({"status":"region_mismatch","error":"card_region"})",
       R"({"status":"region_mismatch","payment_intent_id":null,"client_secret":null,"expected_country":null,)"
       R"("card_country":null,"message":"card_region","error":"region_mismatch"})"},
      {409, R"({"status":"region_mismatch"})",
       R"({"status":"region_mismatch","payment_intent_id":null,"client_secret":null,"expected_country":null,)"
       R"("card_country":null,"message":null,"error":"region_mismatch"})"},
      {409, R"({"error":"already_paid"})", R"("API error 409 Conflict: {\"error\":\"already_paid\"}")"},
      {409, "conflict", R"("API error 409 Conflict: conflict")"},
      {200, R"({"status":"requires_action","client_secret":"cs_2","payment_intent_id":"pi_2"})",
       R"({"status":"requires_action","payment_intent_id":"pi_2","client_secret":"cs_2","expected_country":null,)"
       R"("card_country":null,"message":null,"error":null})"},
      {302, "", R"("API error 302 Found: ")"},
  };
  for (const Case& c : cases) {
    reset_server();
    FakeReply reply = FakeReply::json(c.status, c.body);
    // The redirect points back at the fake server, so following it would stay on loopback; the
    // expected answer is the 302 itself.
    if (c.status == 302) reply.with_header("Location", server.origin() + "/api/elsewhere");
    server.set_default(reply);
    // The purchase opened in SetUp serves every case: neither a refusal nor "requires_action" uses
    // it up, so the next confirmation can still be sent.
    auto r = call("confirm_store_payment", payload);
    EXPECT_EQ(r.json, c.page) << c.status << " " << c.body;
    // One request on the signed-in road, no redirect followed (before it,
    // the purchase list is read for the items a hold would block).
    ASSERT_EQ(sent_to("/api/store/confirm-payment"), 1u) << c.body;
    // Other requests may stand before the confirmation in the log, so it is looked up by path and
    // not taken from the front.
    const std::vector<RecordedRequest> log = server.requests();
    const RecordedRequest req = *std::find_if(
        log.begin(), log.end(), [](const RecordedRequest& q) { return q.target == "/api/store/confirm-payment"; });
    EXPECT_EQ(req.target, "/api/store/confirm-payment");
    EXPECT_EQ(req.body, R"({"confirmation_token":"ctok_1","payment_transaction_id":"pt-1"})");
    EXPECT_EQ(req.header("authorization"), "Bearer access-1");
  }
}

// A confirmation answered 2xx whose body cannot be read was carried out: it
// is found out like a lost answer, once its purchase is listed.
TEST_F(CheckoutCommands, AnUnreadableConfirmationIsFoundOut) {
  // The id must equal the one in the purchase list below, since the listing is what settles the
  // outcome.
  free_purchase_open("pt");
  // Status 200 with a body that is not JSON: the backend accepted the payment, but its result
  // cannot be read.
  server.route("POST", "/api/store/confirm-payment", FakeReply::json(200, "<html>"));
  server.route(
      "GET", "/api/support/me/purchases",
      FakeReply::json(200, R"({"purchases":[{"payment_transaction_id":"pt","paid_at":"2026-12-30T10:00:00Z"}]})"));
  auto r = call("confirm_store_payment", R"({"paymentTransactionId":"pt","confirmationToken":"ct"})");
  ASSERT_TRUE(r.ok) << r.json;
  // The success comes from the listed purchase with its `paid_at`, since the confirmation's own
  // reply held no status.
  EXPECT_EQ(r.json.rfind(R"({"status":"succeeded",)", 0), 0u) << r.json;
  // Finding out must not send the confirmation again, which could charge twice.
  EXPECT_EQ(sent_to("/api/store/confirm-payment"), 1u);
}

// Two equal calls for one payment make one request and share its answer; a
// different call for the same payment is refused; calls in turn each send,
// until the purchase is paid: then the next is refused and nothing is sent.
TEST_F(CheckoutCommands, OnePaymentIsSentOnceWhileItIsOnItsWay) {
  free_purchase_open("pt-9");
  const std::string pay = R"({"paymentTransactionId":"pt-9"})";
  // A refused payment comes first, to show that it leaves the purchase open: the same call is sent
  // again below.
  server.set_default(FakeReply::json(400, R"({"error":"balance_too_low"})"));
  EXPECT_FALSE(call("complete_wallet_payment", pay).ok);
  EXPECT_EQ(server.request_count(), 1u);
  // Only the log is emptied, so the counts below start at zero for the overlapping calls.
  server.clear_log();
  server.set_default(FakeReply::json(200, R"({"status":"completed"})").after(2000ms));
  auto first = call_later("complete_wallet_payment", pay);
  ASSERT_TRUE(harness->windows.pump_until([&] { return server.request_count() == 1u; }, 5s));
  // Same command and same payload, so it joins the first call. The next one names the same payment
  // through another command and with a provider id, so it cannot share the result.
  auto second = call_later("complete_wallet_payment", pay);
  auto other = call_later("execute_purchase", R"({"paymentTransactionId":"pt-9","paymentProviderId":"pi"})");
  EXPECT_EQ(wait(other).json, rejected("A payment for this purchase is already being processed."));
  EXPECT_EQ(wait(first).json, R"({"status":"completed"})");
  EXPECT_EQ(wait(second).json, R"({"status":"completed"})");
  // Still one request after three calls: one sent, one shared and one refused.
  EXPECT_EQ(server.request_count(), 1u);
  // In turn, once paid: refused before anything is sent.
  EXPECT_EQ(call("complete_wallet_payment", pay).json, rejected(std::string(account_keys::kPaidAlready)));
  // Payment is remembered by purchase and not by command: the purchase was paid from the wallet,
  // and `execute_purchase` is refused too. The text also differs from the refusal given while a
  // payment is on its way.
  EXPECT_EQ(call("execute_purchase", pay).json, rejected(std::string(account_keys::kPaidAlready)));
  EXPECT_EQ(server.request_count(), 1u);
}

// A plan's payment retried is one payment of the account's plan: a second
// retry joins the one on its way, a subscription meanwhile is refused.
TEST_F(CheckoutCommands, ARetriedPlanPaymentIsSentOnceWhileItIsOnItsWay) {
  // Writing the reply through the application's own type and codec gives it every field the type
  // writes; only `mode` is set here.
  checkout::PlanPaymentRetry nothing_due;
  nothing_due.mode = "nothing_due";
  const std::string retried = json::to_text(nothing_due);
  server.set_default(FakeReply::json(200, retried).after(2000ms));
  auto first = call_later("retry_plan_payment", "{}");
  ASSERT_TRUE(harness->windows.pump_until([&] { return sent_to("/api/plan/retry-payment") == 1u; }, 5s));
  auto second = call_later("retry_plan_payment", "{}");
  // A subscription has its own command and path, yet is refused because it would pay for the same
  // plan as the retry under way.
  auto plan = call_later("subscribe_plan", R"({"tier":"pro","interval":"year"})");
  EXPECT_EQ(wait(plan).json, rejected("A payment for this purchase is already being processed."));
  auto one = wait(first);
  auto two = wait(second);
  ASSERT_TRUE(one.ok) << one.json;
  // Equal text for both callers, together with the single request counted below, shows that the
  // second shared the first one's result.
  EXPECT_EQ(one.json, two.json);
  EXPECT_EQ(one.json.rfind(R"({"mode":"nothing_due",)", 0), 0u) << one.json;
  EXPECT_EQ(sent_to("/api/plan/retry-payment"), 1u);
  EXPECT_EQ(sent_to("/api/plan/subscribe"), 0u);
}

TEST_F(CheckoutCommands, AUserChangeEmptiesTheGuard) {
  free_purchase_open("pt-3");
  server.set_default(FakeReply::json(200, R"({"status":"completed"})").after(2000ms));
  const std::string pay = R"({"paymentTransactionId":"pt-3"})";
  auto first = call_later("complete_wallet_payment", pay);
  ASSERT_TRUE(harness->windows.pump_until([&] { return server.request_count() == 1u; }, 5s));
  // One entry must be present before the user changes, or the zero below would prove nothing.
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().size(), 1u);
  // The change happens while the first payment is still waiting for its delayed reply.
  sign_in("u2");
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().size(), 0u);
  // The first opening belonged to the previous user, so the same id has to be opened again before
  // this user can pay it.
  free_purchase_open("pt-3");
  // The new user's call is its own request, not a share of the old one's.
  auto next = call_later("execute_purchase", R"({"paymentTransactionId":"pt-3"})");
  ASSERT_TRUE(harness->windows.pump_until([&] { return server.request_count() == 2u; }, 5s));
  // Emptying the guard does not cancel the call already sent: its caller still gets the answer.
  EXPECT_TRUE(wait(first).ok);
  // Waits so that no call is left running when the test ends; how this one is answered is not
  // checked.
  wait(next);
}

TEST_F(CheckoutCommands, TheLocalPublicKeyNeedsTheWalletPin) {
  auto& secrets = keys().secrets();
  std::vector<std::uint8_t> secret(32, 7);
  // Entry names begin with the user's id, here u1, the signed-in user. They must match the names
  // the command looks up, or the right PIN would find no key.
  ASSERT_TRUE(secrets.seal_with_pin("2468", secret, "u1-wallet-key", "u1-wallet-salt").ok());
  auto wrong = call("get_local_public_key", R"({"pin":"0000"})");
  EXPECT_EQ(wrong.json, rejected("Decryption failed (wrong PIN?)"));
  // Failed tries are kept in an entry named after the key entry with "-pin-attempts" added.
  const auto attempts = secrets.read_credential_entry("u1-wallet-key-pin-attempts");
  ASSERT_TRUE(attempts.has_value());
  EXPECT_NE(attempts->find(R"("failures":1)"), std::string::npos) << *attempts;
  // A wrong PIN must leave no address behind; it is recorded by the successful call below.
  EXPECT_FALSE(secrets.load_wallet_meta("u1").address.has_value());

  auto right = call("get_local_public_key", R"({"pin":"2468"})");
  ASSERT_TRUE(right.ok) << right.json;
  // The answer is a JSON string, so the first and last characters are its quotes and are cut off
  // before comparing.
  const std::string address = right.json.substr(1, right.json.size() - 2);
  EXPECT_EQ(address.rfind("0x", 0), 0u);
  EXPECT_EQ(secrets.load_wallet_meta("u1").address, address);
  // The address is worked out locally: neither the wrong nor the right PIN leads to a request.
  EXPECT_EQ(server.request_count(), 0u);

  sign_out();
  // The right PIN does not help without a user: the sign-in is checked as well, and the wording
  // differs from the "User not authenticated" of the store commands.
  EXPECT_EQ(call("get_local_public_key", R"({"pin":"2468"})").json, rejected("Not authenticated"));
}

// What the page signs for a purchase passes the user's own say first:
// "Cancel" signs nothing, so the purchase cannot be paid.
TEST_F(CheckoutCommands, PurchasePayloadsAreSignedOnlyAfterTheUsersSay) {
  // Queued before the call, because the question is asked while the command runs.
  dialogs->answer_next(platform::ConfirmAnswer::Cancelled);
  auto r = call("sign_ownership_payload",
                R"({"payloadHex":")" + testing::resale_payload_hex() + R"(","keyId":"software","pin":"1234"})");
  EXPECT_EQ(r.json, rejected("Signing error: Declined by the user"));
  // The refusal is settled on this machine; the backend hears nothing of the attempt.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace pq
