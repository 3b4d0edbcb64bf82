// Payments whose answer is lost after the backend did the work: the
// connection cut, a 5xx, or no answer at all. The backend sees the payment
// once, and the command answers what its reads show happened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/in_flight.hpp"
#include "checkout/plan_records.hpp"
#include "core/fs.hpp"
#include "in_game/records.hpp"
#include "json/codec.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::RecordedRequest;

enum class Loss { Cut, ServerError, Silence };

const char* name_of(Loss loss) {
  switch (loss) {
    case Loss::Cut:
      return "cut";
    case Loss::ServerError:
      return "500";
    case Loss::Silence:
      return "silence";
  }
  return "";
}

std::string plan_json(bool pro) {
  checkout::Plan p;
  p.plan = pro ? "pro" : "free";
  if (pro) {
    p.billing.tier = "pro";
    p.billing.interval = "year";
  } else {
    p.billing.payment_state = "failed";  // the renewal not paid
  }
  return json::to_text(p);
}

std::string store_json(bool owned) {
  in_game::InGameStoreCatalog c;
  c.soft_currency.name = "Crowns";
  c.soft_currency.balance = owned ? 150 : 400;
  in_game::InGameItem item;
  item.id = "i1";
  item.owned = owned;
  c.items.push_back(item);
  return json::to_text(c);
}

// A backend that does each payment's work and then loses its answer as the
// case says, and whose reads show that work.
struct LostAnswers : testing::SigningAppTest {
  LostAnswers() {
    forget_holds();
    saved_limits = harness->auth->backend().client().limits();
    api::ClientLimits limits = saved_limits;
    limits.total_timeout = 700ms;  // a silent backend fails at once
    harness->auth->backend().client().set_limits(limits);
  }
  // The purchase the payments pay is free and was prepared with nothing to sign.
  void SetUp() override {
    SigningAppTest::SetUp();
    free_purchase_open("pt-1");
  }
  ~LostAnswers() override {
    harness->auth->backend().client().set_limits(saved_limits);
    forget_holds();
  }
  // Holds are kept on disk per account: each test starts with none.
  static void forget_holds() {
    harness->app->state<api::InFlightGuard>().clear();
    std::filesystem::remove_all(harness->dir.path() / "held-payments");
  }

  // `target` is the payment; `loss` how its answer is lost, none: answered.
  void serve(std::string target, std::optional<Loss> loss, bool does_the_work = true) {
    server.set_handler([this, target, loss, does_the_work](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      ++arrivals[r.method + " " + r.target];
      if (r.target == target) {
        done = does_the_work;
        if (!loss) return FakeReply::json(200, "{}");
        switch (*loss) {
          case Loss::Cut:
            return FakeReply::reset();
          case Loss::ServerError:
            return FakeReply::json(500, R"({"error":"internal"})");
          case Loss::Silence:
            return FakeReply::hang();
        }
      }
      if (reads_fail) return FakeReply::json(503, "down");
      const std::string path = r.path();
      if (path == "/api/support/me/purchases")
        return FakeReply::json(
            200,
            done ? R"({"purchases":[{"payment_transaction_id":"pt-1","paid_at":"2026-12-30T10:00:00Z","amount":1999}]})"
                 : R"({"purchases":[{"payment_transaction_id":"pt-1","amount":1999}]})");
      if (path == "/api/wallet/balance")
        return FakeReply::json(200,
                               done ? R"({"balance":3500,"currency":"usd"})" : R"({"balance":1000,"currency":"usd"})");
      if (path == "/api/plan") return FakeReply::json(200, plan_json(done));
      if (path == "/api/store/game/g1/in-game") return FakeReply::json(200, store_json(done));
      if (path == "/api/store/game/g1/in-game/history")
        return FakeReply::json(200, done ? R"([{"id":"h-1","kind":"item","title":"Blade","soft_amount":250,)"
                                           R"("created_at":"2026-12-29T01:00:00Z"}])"
                                         : "[]");
      if (path == "/api/keys/preview") {
        if (done) return FakeReply::json(409, R"({"error":"key_already_redeemed"})");
        return FakeReply::json(200, R"({"asset_kind":"game","asset_id":"demo-game","title":"Demo Game",)"
                                    R"("key_type":"PROMO","includes":[]})");
      }
      return FakeReply::json(404, "no route");
    });
  }
  int sent(const std::string& method_and_target) {
    std::lock_guard lock(mu);
    return arrivals[method_and_target];
  }
  // A case of its own: nothing arrived yet, nothing done, and a purchase of
  // its own to pay (the one before may have been paid).
  void forget() {
    free_purchase_open("pt-1");
    std::lock_guard lock(mu);
    arrivals.clear();
    done = false;
    reads_fail = false;
  }

  api::ClientLimits saved_limits;
  std::mutex mu;
  std::map<std::string, int> arrivals;
  bool done = false;
  bool reads_fail = false;
};

struct Payment {
  std::string command, payload, method_and_target;
  std::string answered;  // the answer, or the start of it
};

const Payment kPayments[] = {
    {"complete_wallet_payment", R"({"paymentTransactionId":"pt-1"})", "POST /api/store/complete-wallet-payment",
     R"({"status":"completed"})"},
    {"execute_purchase", R"({"paymentTransactionId":"pt-1"})", "POST /api/store/execute-purchase",
     R"({"status":"completed"})"},
    {"confirm_store_payment", R"({"paymentTransactionId":"pt-1","confirmationToken":"ct"})",
     "POST /api/store/confirm-payment",
     R"({"status":"succeeded","payment_intent_id":null,"client_secret":null,"expected_country":null,)"
     R"("card_country":null,"message":null,"error":null})"},
    {"confirm_wallet_deposit", R"({"paymentIntentId":"pi_1"})", "POST /api/wallet/deposit/confirm",
     R"({"balance":3500.0,"currency":"usd"})"},
    {"subscribe_plan", R"({"tier":"pro","interval":"year"})", "POST /api/plan/subscribe",
     R"({"mode":"changed","client_secret":null,)"},
    {"buy_in_game_soft", R"({"gameId":"g1","kind":"item","id":"i1"})", "POST /api/store/game/g1/in-game/buy",
     R"({"purchase_id":"h-1","balance":150,"soft_amount":250,"item_id":"i1",)"},
    {"retry_plan_payment", "{}", "POST /api/plan/retry-payment", R"({"mode":"paid","client_secret":null,)"},
    {"activate_code", R"({"code":"DEMO-KEY-0001","acceptNoResale":true})", "POST /api/keys/activate",
     R"({"asset_kind":"game","asset_id":"demo-game","title":"Demo Game","grants":[],"activated_at":")"},
};

TEST_F(LostAnswers, APaymentWhoseAnswerIsLostIsSentOnceAndAnswersWhatHappened) {
  for (Loss loss : {Loss::Cut, Loss::ServerError, Loss::Silence}) {
    for (const Payment& p : kPayments) {
      forget();
      serve(p.method_and_target.substr(p.method_and_target.find(' ') + 1), loss);
      auto r = call(p.command, p.payload);
      EXPECT_EQ(sent(p.method_and_target), 1) << p.command << " " << name_of(loss);
      EXPECT_TRUE(r.ok) << p.command << " " << name_of(loss) << ": " << r.json;
      EXPECT_EQ(r.json.rfind(p.answered, 0), 0u) << p.command << " " << name_of(loss) << ": " << r.json;
    }
  }
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().held(), 0u);
}

TEST_F(LostAnswers, APaymentTheBackendDidNotMakeFailsAsItDid) {
  for (const Payment& p : kPayments) {
    if (p.command == "confirm_store_payment") continue;  // below
    forget();
    serve(p.method_and_target.substr(p.method_and_target.find(' ') + 1), Loss::ServerError, false);
    auto r = call(p.command, p.payload);
    EXPECT_EQ(sent(p.method_and_target), 1) << p.command;
    EXPECT_FALSE(r.ok) << p.command;
    EXPECT_EQ(r.json.rfind("\"API error 500 Internal Server Error", 0), 0u) << p.command << ": " << r.json;
  }
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().held(), 0u);
}

// While the reads cannot tell, the payment is held: an equal call asks them
// again and answers what they then show, without paying a second time; a
// payment of the same balance waits, a purchase of other items opens.
TEST_F(LostAnswers, AnUnknownOutcomeHoldsWhatSharesItsItemsUntilItIsKnown) {
  const std::string pay = R"({"paymentTransactionId":"pt-1"})";
  serve("/api/store/complete-wallet-payment", Loss::Cut);
  {
    std::lock_guard lock(mu);
    reads_fail = true;
  }
  const std::string unknown = rejected(std::string(api::kOutcomeUnknown));
  EXPECT_EQ(call("complete_wallet_payment", pay).json, unknown);
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().held(), 1u);
  // A top-up (the same wallet balance) is not sent (its balance cannot be
  // read first either); a purchase of other items opens.
  EXPECT_EQ(call("confirm_wallet_deposit", R"({"paymentIntentId":"pi_2"})").json,
            rejected(std::string(api::kNotReadBefore)));
  EXPECT_EQ(sent("POST /api/wallet/deposit/confirm"), 0);
  call("checkout_edition", R"({"editionId":"e1"})");
  EXPECT_EQ(sent("POST /api/store/checkout/edition"), 1);
  // The reads answer again: the payment went through.
  {
    std::lock_guard lock(mu);
    reads_fail = false;
  }
  EXPECT_EQ(call("complete_wallet_payment", pay).json, R"({"status":"completed"})");
  EXPECT_EQ(sent("POST /api/store/complete-wallet-payment"), 1);
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().held(), 0u);

  // A card payment the backend has not listed yet stays unknown; a user
  // change forgets it.
  forget();
  serve("/api/store/confirm-payment", Loss::ServerError, false);
  EXPECT_EQ(call("confirm_store_payment", R"({"paymentTransactionId":"pt-1","confirmationToken":"ct"})").json, unknown);
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().held(), 1u);
  sign_in("u2");
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().held(), 0u);
}

// Asking about a held payment never makes it: once the reads show it was
// not carried out, the same payment answers so, the schedule's finding
// alike, and only a call after that sends it.
TEST_F(LostAnswers, AHeldPaymentFoundNotMadeIsAnsweredSoBeforeItIsSentAgain) {
  const std::string pay = R"({"paymentTransactionId":"pt-1"})";
  const std::string not_made = rejected(std::string(api::kNotCarriedOut));
  auto& guard = harness->app->state<api::InFlightGuard>();
  for (bool by_the_schedule : {false, true}) {
    forget();
    serve("/api/store/complete-wallet-payment", Loss::Cut, false);
    {
      std::lock_guard lock(mu);
      reads_fail = true;
    }
    EXPECT_EQ(call("complete_wallet_payment", pay).json, rejected(std::string(api::kOutcomeUnknown)));
    {
      std::lock_guard lock(mu);
      reads_fail = false;  // they now show no such purchase
    }
    if (by_the_schedule) {
      auto settled = guard.settle_held();
      EXPECT_TRUE(harness->runtime.block_on(std::move(settled)));
      EXPECT_EQ(guard.held(), 0u);
    }
    EXPECT_EQ(call("complete_wallet_payment", pay).json, not_made) << by_the_schedule;
    EXPECT_EQ(sent("POST /api/store/complete-wallet-payment"), 1) << by_the_schedule;
    call("complete_wallet_payment", pay);
    EXPECT_EQ(sent("POST /api/store/complete-wallet-payment"), 2) << by_the_schedule;
  }
}

// A card confirmation whose answer is lost is not known until the backend
// lists its purchase (it completes a confirmed card payment on its own).
// The schedule asks meanwhile, with no call and no restart: the hold ends as
// soon as the listing shows it, the page's "Check again" (the same call)
// then answers what was found without confirming again, and purchases open.
TEST_F(LostAnswers, ALostCardConfirmationEndsWhenTheBackendListsItsPurchase) {
  const std::string confirm = R"({"paymentTransactionId":"pt-1","confirmationToken":"tok_card_4242_kept"})";
  serve("/api/store/confirm-payment", Loss::Cut, false);
  auto& guard = harness->app->state<api::InFlightGuard>();
  EXPECT_EQ(call("confirm_store_payment", confirm).json, rejected(std::string(api::kOutcomeUnknown)));
  EXPECT_EQ(guard.held(), 1u);
  // Its hold is on disk, without the card's token.
  std::string kept;
  for (const auto& file : std::filesystem::directory_iterator(harness->dir.path() / "held-payments"))
    kept += read_file(file.path()).value_or("");
  EXPECT_NE(kept.find("confirm_store_payment"), std::string::npos);
  EXPECT_EQ(kept.find("tok_card_4242_kept"), std::string::npos);
  // Its items are not known (the list names none): no store purchase opens meanwhile.
  EXPECT_EQ(call("checkout_edition", R"({"editionId":"e1"})").json, rejected(std::string(api::kHeldElsewhere)));
  EXPECT_EQ(call("confirm_store_payment", confirm).json, rejected(std::string(api::kOutcomeUnknown)));

  // A quicker schedule than the program's, ending with this test (the
  // guard seen through a pointer of the test's own).
  auto scheduled = std::shared_ptr<api::InFlightGuard>(std::make_shared<int>(), &guard);
  harness->runtime.spawn(api::InFlightGuard::keep_asking(scheduled, 100ms, 400ms));
  {
    std::lock_guard lock(mu);
    done = true;  // the payment provider's word reached the backend
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (guard.held() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(guard.held(), 0u);
  auto again = call("confirm_store_payment", confirm);
  EXPECT_TRUE(again.ok) << again.json;
  EXPECT_EQ(again.json.rfind(R"({"status":"succeeded",)", 0), 0u) << again.json;
  EXPECT_EQ(sent("POST /api/store/confirm-payment"), 1);
  call("checkout_edition", R"({"editionId":"e1"})");
  EXPECT_EQ(sent("POST /api/store/checkout/edition"), 1);
  scheduled.reset();
}

// Opening a purchase pays nothing: a lost answer says so.
TEST_F(LostAnswers, APurchaseOpeningWhoseAnswerIsLostSaysNothingWasPaid) {
  for (Loss loss : {Loss::Cut, Loss::ServerError, Loss::Silence}) {
    forget();
    serve("/api/store/checkout/edition", loss);
    auto r = call("checkout_edition", R"({"editionId":"e1"})");
    EXPECT_EQ(sent("POST /api/store/checkout/edition"), 1) << name_of(loss);
    EXPECT_EQ(r.json, rejected("The purchase could not be started: its answer was lost. Nothing was paid; it can be "
                               "started again."))
        << name_of(loss);
  }
}

}  // namespace
}  // namespace pq
