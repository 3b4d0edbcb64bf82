// A purchase is paid only with the user's native consent: the payloads its
// preparation gave are the only acquisitions the signing dialog admits, the
// dialog shows their own amount with the item's name on a line apart, and
// the paying commands go out only for the purchase open now, once its
// preparation covers every item it opened with, every payload of it was
// signed there, and the signed amounts add up to what it charges.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "account_keys/signing_consent.hpp"
#include "api/in_flight.hpp"
#include "core/encoding.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using platform::ConfirmAnswer;
using platform::ConfirmDetail;
using testing::FakeReply;
using testing::RecordedRequest;

// An acquisition of `asset` (its id as 32 hex digits) for `amount` minor
// units of `currency`, kind 1 (a game).
std::string acquisition(std::uint64_t amount, std::string_view currency, std::string_view asset_hex = {}) {
  std::string hex = testing::acquire_body(1, amount, currency).hex(1);
  // The header: 4 bytes, then the subject, licence and asset ids.
  if (!asset_hex.empty()) hex.replace(2 * (4 + 16 + 16), 32, asset_hex);
  return hex;
}

std::string prepared_answer(const std::string& transaction, const std::vector<std::string>& payloads,
                            const std::string& title_json = R"("Frozen Drift")") {
  std::string out = R"({"payment_transaction_id":")" + transaction + R"(","assets":[{"id":")" + testing::kAsset +
                    R"(","title":)" + title_json + R"(,"type":"game","price":449,"blockchain_tx_id":""}],"payloads":[)";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i) out += ",";
    out += R"({"payload_id":"p)" + std::to_string(i) + R"(","asset_id":")" + testing::kAsset +
           R"(","license_id":"l","payload_hex":")" + payloads[i] + R"(","signed_hex":"","display":"Buy"})";
  }
  return out + "]}";
}

// The opening's answer: the total, its split between balance and card, and
// a promotion code's list amount and discount when one applies.
struct Charged {
  std::int64_t gross = 0;
  std::int64_t wallet = -1;  // -1: the balance pays the whole total
  std::int64_t card = 0;
  std::optional<std::int64_t> list, discount;
};
std::string buy_answer(const std::string& transaction, const Charged& c) {
  const std::int64_t wallet = c.wallet < 0 ? c.gross : c.wallet;
  std::string out = R"({"payment_transaction_id":")" + transaction + R"(","gross_amount":)" + std::to_string(c.gross) +
                    R"(,"net_amount":)" + std::to_string(c.gross) + R"(,"tax_amount":0,"wallet_amount":)" +
                    std::to_string(wallet) + R"(,"stripe_amount":)" + std::to_string(c.card) +
                    R"(,"currency":"usd","tax_inclusive_display":true,"region_code":"US","expected_country":"US",)"
                    R"("customer_email":"u@x.test")";
  if (c.card > 0) out += R"(,"payment_intent":")" + transaction + R"(_secret")";
  if (c.list) out += R"(,"list_amount":)" + std::to_string(*c.list);
  if (c.discount) out += R"(,"discount_amount":)" + std::to_string(*c.discount) + R"(,"promotion_code":"SPRING")";
  return out + "}";
}

std::string cart_body(const std::vector<std::string>& items) {
  std::string out = R"({"assets":{"assets":[)";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + std::string(R"({"id":")") + items[i] + "\"}";
  return out + "]}}";
}

struct Paying {
  std::string command, target;
  std::string payload(const std::string& transaction) const {
    if (command == "complete_wallet_payment") return R"({"paymentTransactionId":")" + transaction + "\"}";
    if (command == "execute_purchase")
      return R"({"paymentTransactionId":")" + transaction + R"(","paymentProviderId":"pi"})";
    return R"({"paymentTransactionId":")" + transaction + R"(","confirmationToken":"ct"})";
  }
};
const Paying kPaying[] = {
    {"complete_wallet_payment", "/api/store/complete-wallet-payment"},
    {"execute_purchase", "/api/store/execute-purchase"},
    {"confirm_store_payment", "/api/store/confirm-payment"},
};

std::string amounts_differ(const std::string& signed_total, const std::string& total) {
  return fmt::format(fmt::runtime(account_keys::kAmountsDiffer), signed_total, total);
}

struct PurchaseConsent : testing::SigningAppTest {
  void SetUp() override {
    SigningAppTest::SetUp();
    forget_holds();
    ASSERT_TRUE(call("create_ephemeral_account_key").ok);
    // The purchase of one game at 4.49, open now.
    open("pt-7", {"a"}, {449});
  }
  static void forget_holds() {
    harness->app->state<api::InFlightGuard>().clear();
    std::filesystem::remove_all(harness->dir.path() / "held-payments");
  }
  // The backend opens `transaction` for the cart of `items`, charging `charged`.
  void open(const std::string& transaction, const std::vector<std::string>& items, const Charged& charged) {
    server.route("POST", "/api/store/buy", FakeReply::json(200, buy_answer(transaction, charged)));
    auto r = call("buy_self", cart_body(items));
    ASSERT_TRUE(r.ok) << r.json;
  }
  // The backend prepares `payloads` for `transaction`, asked for `items`.
  void prepare_for(const std::string& transaction, const std::vector<std::string>& items,
                   const std::vector<std::string>& payloads, const std::string& title_json = R"("Frozen Drift")") {
    server.route("POST", "/api/store/prepare-assets",
                 FakeReply::json(200, prepared_answer(transaction, payloads, title_json)));
    auto r = call("prepare_assets", cart_body(items));
    ASSERT_TRUE(r.ok) << r.json;
  }
  void prepare(const std::vector<std::string>& payloads, const std::string& title_json = R"("Frozen Drift")") {
    prepare_for("pt-7", {"a"}, payloads, title_json);
  }
  // Signs with the dialog answered `answer` if it opens (a refusal before
  // the dialog leaves no answer behind for the next one).
  fw::InvokeResponse sign(const std::string& payload_hex, ConfirmAnswer answer = ConfirmAnswer::Confirmed) {
    dialogs->on_open = [answer] { dialogs->answer_open(answer); };
    auto r = call("sign_ownership_payload", R"({"payloadHex":")" + payload_hex + R"(","keyId":"ephemeral"})");
    dialogs->on_open = nullptr;
    return r;
  }
  std::size_t sent_to(std::string_view target) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : server.requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  // Each paying command of `transaction`: refused with `refusal` and nothing
  // sent, or (no refusal) sent once. The backend declines it, so that the
  // next command still finds the purchase unpaid.
  void expect_payments(const std::string& refusal, const std::string& when, const std::string& transaction = "pt-7") {
    for (const Paying& p : kPaying) {
      server.clear_log();
      server.route("POST", p.target, FakeReply::json(402, R"({"error":"card_declined"})"));
      auto r = call(p.command, p.payload(transaction));
      if (refusal.empty()) {
        EXPECT_NE(r.json.find("card_declined"), std::string::npos) << when << ": " << p.command << " " << r.json;
        EXPECT_EQ(sent_to(p.target), 1u) << when << ": " << p.command;
      } else {
        EXPECT_EQ(r.json, rejected(refusal)) << when << ": " << p.command;
        EXPECT_EQ(sent_to(p.target), 0u) << when << ": " << p.command;
      }
    }
  }
};

const std::string kNotOpen(account_keys::kNotOpen);
const std::string kNotSigned(account_keys::kNotSigned);
const std::string kNotCovered(account_keys::kNotCovered);
const std::string kPaidAlready(account_keys::kPaidAlready);

// Opened and never prepared, prepared but signed in part, the dialog
// declined, prepared again after signing, and after a change of user: the
// payment is refused natively and nothing is sent. Signed whole, it goes.
TEST_F(PurchaseConsent, APaymentWithoutTheDialogsSignaturesIsRefused) {
  expect_payments(kNotOpen, "never opened", "pt-never");
  const std::string game = acquisition(449, "USD");
  const std::string dlc = acquisition(150, "USD", "55555555555555555555555555555555");
  open("pt-7", {"a"}, {599});
  expect_payments(kNotSigned, "opened, never prepared");
  prepare({game, dlc});
  expect_payments(kNotSigned, "prepared, nothing signed");
  ASSERT_TRUE(sign(game).ok);
  EXPECT_EQ(sign(dlc, ConfirmAnswer::Cancelled).json, rejected("Signing error: Declined by the user"));
  expect_payments(kNotSigned, "one of two signed, the other declined");
  // The page's own attachment of signatures is no consent.
  server.route("POST", "/api/store/attach-signatures", FakeReply::json(200, R"({"status":"ok"})"));
  ASSERT_TRUE(call("attach_ownership_signatures",
                   R"({"body":{"payment_transaction_id":"pt-7","signer_key_id":"k","signatures":[]}})")
                  .ok);
  expect_payments(kNotSigned, "signatures attached by the page");

  ASSERT_TRUE(sign(dlc).ok);
  expect_payments("", "both signed");

  // Prepared again, the new payloads wait for their own signatures.
  prepare({game, dlc});
  expect_payments(kNotSigned, "prepared again");
  ASSERT_TRUE(sign(game).ok);
  ASSERT_TRUE(sign(dlc).ok);
  expect_payments("", "signed again");

  sign_in("u2");
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  expect_payments(kNotOpen, "another user");
}

// A purchase with a price pays only for what was signed, all of it: an empty
// preparation (whatever the page attaches), a preparation asked for part of
// the items, and one the backend answered for part of them are refused.
TEST_F(PurchaseConsent, APaymentCoversEveryItemTheUserSigned) {
  const std::string cheap = acquisition(349, "USD");
  const std::string dear = acquisition(1499, "USD", "55555555555555555555555555555555");

  // Empty: a 2.50 game whose preparation gives nothing to sign.
  open("pt-7", {"a"}, {250});
  prepare({});
  server.route("POST", "/api/store/attach-signatures", FakeReply::json(200, R"({"status":"ok"})"));
  ASSERT_TRUE(call("attach_ownership_signatures",
                   R"({"body":{"payment_transaction_id":"pt-7","signer_key_id":"made-up","signatures":[]}})")
                  .ok);
  expect_payments(kNotSigned, "an empty preparation of a priced purchase");

  // Partial: two games opened (3.49 + 14.99), the cheap one prepared and signed.
  open("pt-7", {"cheap", "dear"}, {1848});
  prepare_for("pt-7", {"cheap"}, {cheap});
  ASSERT_TRUE(sign(cheap).ok);
  EXPECT_EQ(dialogs->shown().back().details.front(), (ConfirmDetail{"Amount", "3.49 USD"}));
  expect_payments(kNotCovered, "the cheap item prepared alone");
  // Both asked for, in another order, the backend preparing only the cheap one.
  prepare_for("pt-7", {"dear", "cheap"}, {cheap});
  ASSERT_TRUE(sign(cheap).ok);
  expect_payments(amounts_differ("3.49 USD", "18.48 USD"), "the backend prepared the cheap item alone");
  // Both prepared and signed: paid.
  prepare_for("pt-7", {"dear", "cheap"}, {cheap, dear});
  ASSERT_TRUE(sign(cheap).ok);
  expect_payments(kNotSigned, "the dear item left unsigned");
  ASSERT_TRUE(sign(dear).ok);
  expect_payments("", "both signed");
}

// One purchase's signatures pay no other: a later opening ends the earlier
// purchase (paying it is refused, and its payloads are no longer admitted),
// and so does an opening whose answer never came; a preparation of another
// transaction prepares nothing the open purchase can be paid with.
TEST_F(PurchaseConsent, TheSignatureOfOnePurchasePaysNoOther) {
  const std::string first = acquisition(499, "USD");
  open("pt-a", {"a"}, {499});
  prepare_for("pt-a", {"a"}, {first});
  ASSERT_TRUE(sign(first).ok);
  expect_payments("", "the first purchase, signed", "pt-a");

  open("pt-b", {"b"}, {1499});
  expect_payments(kNotOpen, "the first purchase after the second opened", "pt-a");
  expect_payments(kNotSigned, "the second purchase, not prepared", "pt-b");
  EXPECT_EQ(sign(first).json, rejected(std::string(account_keys::kNotPrepared)));

  // The same transaction id opened again is a new purchase: signed anew.
  open("pt-a", {"a"}, {499});
  prepare_for("pt-a", {"a"}, {first});
  ASSERT_TRUE(sign(first).ok);
  open("pt-a", {"a"}, {499});
  expect_payments(kNotSigned, "the same id opened again", "pt-a");

  // An opening that failed, or whose answer was lost, ends it too.
  for (const FakeReply& reply : {FakeReply::json(400, R"({"error":"invalid_promotion_code"})"),
                                 FakeReply::json(200, R"({"payment_transaction_id":)")}) {
    open("pt-a", {"a"}, {499});
    prepare_for("pt-a", {"a"}, {first});
    ASSERT_TRUE(sign(first).ok);
    server.route("POST", "/api/store/buy", reply);
    EXPECT_FALSE(call("buy_self", cart_body({"b"})).ok);
    expect_payments(kNotOpen, "after an opening without its answer", "pt-a");
  }

  // A preparation that names another transaction than the open one.
  open("pt-c", {"a"}, {499});
  prepare_for("pt-other", {"a"}, {first});
  EXPECT_EQ(sign(first).json, rejected(std::string(account_keys::kNotPrepared)));
  expect_payments(kNotSigned, "prepared under another transaction", "pt-c");
  expect_payments(kNotOpen, "the other transaction", "pt-other");
}

// The signed amounts against the purchase's total, as the backend states it
// with its promotion code and its split between balance and card.
TEST_F(PurchaseConsent, TheSignedAmountsAddUpToTheTotal) {
  struct Case {
    std::string name;
    Charged charged;
    std::vector<std::uint64_t> signed_amounts;
    std::string currency, refusal;
  } cases[] = {
      {"at the total", {599}, {449, 150}, "USD", ""},
      {"a total above what was signed", {600}, {449, 150}, "USD", amounts_differ("5.99 USD", "6.00 USD")},
      {"a total below what was signed", {598}, {449, 150}, "USD", amounts_differ("5.99 USD", "5.98 USD")},
      {"signed in another currency", {599}, {449, 150}, "EUR", amounts_differ("0.00 USD", "5.99 USD")},
      {"split between balance and card", {599, 300, 299}, {449, 150}, "USD", ""},
      {"all by card", {599, 0, 599}, {449, 150}, "USD", ""},
      {"a split that does not add up", {599, 300, 200}, {449, 150}, "USD", std::string(account_keys::kSplitDiffers)},
      {"a negative split", {599, 700, -101}, {449, 150}, "USD", std::string(account_keys::kSplitDiffers)},
      // SPRING's 10 % off 5.99: signed at the shares of the total, or at the
      // list prices the stated discount brings down to it.
      {"a code, signed at the total's shares", {539, -1, 0, 599, 60}, {404, 135}, "USD", ""},
      {"a code, signed at list prices", {539, -1, 0, 599, 60}, {449, 150}, "USD", ""},
      {"a code whose discount does not reach the total",
       {539, -1, 0, 599, 50},
       {449, 150},
       "USD",
       amounts_differ("5.99 USD", "5.39 USD")},
      {"a discount with no list amount",
       {539, -1, 0, std::nullopt, 60},
       {449, 150},
       "USD",
       amounts_differ("5.99 USD", "5.39 USD")},
      // Free: nothing is charged; what was prepared is still signed first.
      {"free, signed at nothing", {0}, {0}, "USD", ""},
      {"free, signed at a price", {0}, {449}, "USD", amounts_differ("4.49 USD", "0.00 USD")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open("pt-7", {"a", "b"}, c.charged);
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < c.signed_amounts.size(); ++i)
      payloads.push_back(acquisition(c.signed_amounts[i], c.currency, std::string(32, static_cast<char>('5' + i))));
    prepare_for("pt-7", {"a", "b"}, payloads);
    for (const std::string& p : payloads) ASSERT_TRUE(sign(p).ok);
    expect_payments(c.refusal, c.name);
  }
}

// A free purchase whose preparation gives nothing to sign is paid without a
// dialog (nothing is charged); a priced one never is.
TEST_F(PurchaseConsent, AFreePurchaseWithNothingToSignNeedsNoSignature) {
  const std::size_t before = dialogs->shown().size();
  open("pt-7", {}, {0});
  prepare_for("pt-7", {}, {});
  expect_payments("", "free, nothing to sign");
  open("pt-7", {"a"}, {0, 0, 0, 250, 250});
  prepare({});
  expect_payments("", "free after its discount, nothing to sign");
  open("pt-7", {"a"}, {1});
  prepare({});
  expect_payments(kNotSigned, "a cent, nothing to sign");
  EXPECT_EQ(dialogs->shown().size(), before);
}

// Paid once: the wallet's payment or the card's completion ends the purchase,
// a confirmed card is not confirmed again (its completion still goes).
TEST_F(PurchaseConsent, APurchaseIsPaidOnce) {
  const std::string game = acquisition(449, "USD");
  const std::string wallet = kPaying[0].payload("pt-7"), complete = kPaying[1].payload("pt-7"),
                    confirm = kPaying[2].payload("pt-7");
  prepare({game});
  ASSERT_TRUE(sign(game).ok);
  server.route("POST", "/api/store/complete-wallet-payment", FakeReply::json(200, R"({"status":"completed"})"));
  EXPECT_TRUE(call("complete_wallet_payment", wallet).ok);
  expect_payments(kPaidAlready, "after the wallet paid");

  open("pt-7", {"a"}, {449, 0, 449});
  prepare({game});
  ASSERT_TRUE(sign(game).ok);
  server.route("POST", "/api/store/confirm-payment",
               FakeReply::json(200, R"({"status":"requires_action","client_secret":"cs","payment_intent_id":"pi"})"));
  EXPECT_TRUE(call("confirm_store_payment", confirm).ok);
  server.route("POST", "/api/store/confirm-payment",
               FakeReply::json(200, R"({"status":"succeeded","payment_intent_id":"pi"})"));
  EXPECT_TRUE(call("confirm_store_payment", confirm).ok);
  server.clear_log();
  EXPECT_EQ(call("confirm_store_payment", confirm).json, rejected(kPaidAlready));
  EXPECT_EQ(sent_to("/api/store/confirm-payment"), 0u);
  server.route("POST", "/api/store/execute-purchase", FakeReply::json(200, R"({"status":"completed"})"));
  EXPECT_TRUE(call("execute_purchase", complete).ok);
  expect_payments(kPaidAlready, "after the card's completion");
}

// A payload the page built itself is not signed and shows no dialog: another
// amount, currency or item than the purchase prepared, or with no purchase
// prepared at all. Payloads of other kinds still go to the dialog.
TEST_F(PurchaseConsent, AnAcquisitionThatWasNotPreparedIsRefusedBeforeTheDialog) {
  // A dialog that opens is declined at once, and counted.
  dialogs->on_open = [] { dialogs->answer_open(ConfirmAnswer::Cancelled); };
  auto sign_unanswered = [&](const std::string& hex) {
    return call("sign_ownership_payload", R"({"payloadHex":")" + hex + R"(","keyId":"ephemeral"})");
  };
  const std::size_t before = dialogs->shown().size();
  EXPECT_EQ(sign_unanswered(acquisition(449, "USD")).json, rejected(std::string(account_keys::kNotPrepared)));
  prepare({acquisition(449, "USD")});
  for (const std::string& forged :
       {acquisition(1, "USD"), acquisition(449, "EUR"), acquisition(449, "USD", "77777777777777777777777777777777")})
    EXPECT_EQ(sign_unanswered(forged).json, rejected(std::string(account_keys::kNotPrepared))) << forged;
  EXPECT_EQ(dialogs->shown().size(), before);
  EXPECT_EQ(sign_unanswered(testing::resale_payload_hex()).json, rejected("Signing error: Declined by the user"));
  dialogs->on_open = nullptr;
  ASSERT_EQ(dialogs->shown().size(), before + 1);
  EXPECT_EQ(dialogs->shown().back().message, "List for resale (indicative 10.00\u201325.00 USD)");
  EXPECT_TRUE(dialogs->shown().back().details.empty());
}

// The dialog says what is signed, then the amount the backend prepared and
// the item's name as the backend gave it, each on a labelled line of its
// own: a name that claims a price or reorders the text around it stays the
// item's name. The page's hex in another case or with "0x" is the same payload.
TEST_F(PurchaseConsent, TheDialogShowsThePreparedAmountWithTheNameApart) {
  struct Case {
    std::string title_json, shown;
  } cases[] = {
      {R"j("Frozen Drift (0.01 USD, nothing else is charged)")j", "Frozen Drift (0.01 USD, nothing else is charged)"},
      {R"("\u05de\u05e9\u05d7\u05e7 0.01 \u05e9\u05e7\u05dc")", "\u05de\u05e9\u05d7\u05e7 0.01 \u05e9\u05e7\u05dc"},
      {R"("Drift\u202e0.01")", "Drift\\u{202E}0.01"},
  };
  const std::string game = acquisition(449, "USD");
  std::string upper = game;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Case& c : cases) {
    prepare({game}, c.title_json);
    ASSERT_TRUE(sign("0x" + upper).ok);
    const platform::ConfirmRequest shown = dialogs->shown().back();
    EXPECT_EQ(shown.title, "Confirm signature");
    EXPECT_EQ(shown.message, "Acquire a game license");
    EXPECT_EQ(shown.details, (std::vector<ConfirmDetail>{{"Amount", "4.49 USD"}, {"Item", c.shown}})) << c.title_json;
    EXPECT_EQ(shown.message.find("0.01"), std::string::npos);
  }
  // An item the preparation did not name is shown by its id.
  server.route("POST", "/api/store/prepare-assets",
               FakeReply::json(200, R"({"payment_transaction_id":"pt-7","assets":[],"payloads":[{"payload_id":"p",)"
                                    R"("asset_id":"x","license_id":"l","payload_hex":")" +
                                        game + R"(","signed_hex":"","display":"Buy"}]})"));
  ASSERT_TRUE(call("prepare_assets", R"({"assets":{"assets":[{"id":"a"}]}})").ok);
  ASSERT_TRUE(sign(game).ok);
  EXPECT_EQ(dialogs->shown().back().details,
            (std::vector<ConfirmDetail>{{"Amount", "4.49 USD"}, {"Asset", testing::kAsset}}));
}

// ---- the guarantee over sequences nobody listed ----

// A backend that does what it is asked: it opens any cart, prepares any
// items it is asked for (and, as told, leaves one out or prices one wrong),
// and pays whatever transaction a payment names. What it was asked to pay
// is what the launcher let through.
struct LenientBackend {
  struct Item {
    std::string id, asset_hex;
    std::uint64_t price;
  };
  inline static const Item kItems[] = {{"a", std::string(32, '5'), 449},
                                       {"b", std::string(32, '6'), 150},
                                       {"c", std::string(32, '7'), 1999},
                                       {"d", std::string(32, '8'), 0}};
  std::mutex mu;
  int tamper = 0;  // for the next preparation: 1 leaves the last payload out, 2 prices the first one higher
  int split = 0;   // for the next opening: 0 balance, 1 card, 2 half and half
  bool refuse_opening = false;
  int opened = 0;
  std::string open_transaction;
  std::vector<std::string> payments;  // "<target> <transaction>" in the order they came

  static std::vector<std::string> ids_of(const std::string& body) {
    std::vector<std::string> out;
    for (const Item& item : kItems)
      if (body.find(R"("id":")" + item.id + "\"") != std::string::npos) out.push_back(item.id);
    return out;
  }
  static const Item& item(const std::string& id) {
    return *std::find_if(std::begin(kItems), std::end(kItems), [&](const Item& i) { return i.id == id; });
  }
  static std::string transaction_of(const std::string& body) {
    const std::string key = R"("payment_transaction_id":")";
    const auto at = body.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return body.substr(from, body.find('"', from) - from);
  }
  FakeReply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu);
    if (r.target == "/api/store/buy") {
      if (refuse_opening) return FakeReply::json(400, R"({"error":"invalid_promotion_code"})");
      std::int64_t gross = 0;
      for (const auto& id : ids_of(r.body)) gross += static_cast<std::int64_t>(item(id).price);
      open_transaction = "pt-" + std::to_string(++opened);
      const std::int64_t wallet = split == 0 ? gross : split == 1 ? 0 : gross / 2;
      return FakeReply::json(200, buy_answer(open_transaction, {gross, wallet, gross - wallet}));
    }
    if (r.target == "/api/store/prepare-assets") {
      std::vector<std::string> payloads;
      for (const auto& id : ids_of(r.body)) payloads.push_back(acquisition(item(id).price, "USD", item(id).asset_hex));
      if (tamper == 1 && !payloads.empty()) payloads.pop_back();
      if (tamper == 2 && !payloads.empty()) {
        const Item& first = item(ids_of(r.body).front());
        payloads.front() = acquisition(first.price + 1, "USD", first.asset_hex);
      }
      return FakeReply::json(200, prepared_answer(open_transaction, payloads));
    }
    if (r.target == "/api/store/attach-signatures") return FakeReply::json(200, R"({"status":"ok"})");
    if (std::none_of(std::begin(kPaying), std::end(kPaying), [&](const Paying& p) { return p.target == r.target; }))
      return FakeReply::json(404, "no route");
    payments.push_back(r.target + " " + transaction_of(r.body));
    if (r.target == "/api/store/confirm-payment")
      return FakeReply::json(200, R"({"status":"succeeded","payment_intent_id":"pi"})");
    return FakeReply::json(200, R"({"status":"completed"})");
  }
};

// What the user did, as the test saw it: the purchase open now with what it
// charges, its latest preparation and which of its payloads the user signed
// in the dialog, and how far each purchase was paid.
struct Model {
  struct Open {
    std::string transaction;
    std::vector<std::string> items;
    std::int64_t gross = 0;
    bool prepared = false;
    std::vector<std::string> asked;
    std::vector<std::string> payloads;
    std::vector<std::uint64_t> amounts;
    std::vector<bool> signed_;
    bool card_confirmed = false, paid = false;
  };
  std::optional<Open> open;
  std::vector<std::string> transactions;  // every transaction opened, for paying an earlier one

  // Whether paying `transaction` by `command` may go out.
  bool may_pay(const std::string& transaction, const std::string& command) const {
    if (!open || open->transaction != transaction || open->paid) return false;
    if (command == "confirm_store_payment" && open->card_confirmed) return false;
    if (!open->prepared) return false;
    auto asked = open->asked, items = open->items;
    std::sort(asked.begin(), asked.end());
    std::sort(items.begin(), items.end());
    if (asked != items) return false;
    if (open->payloads.empty() && open->gross != 0) return false;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < open->payloads.size(); ++i) {
      if (!open->signed_[i]) return false;
      total += static_cast<std::int64_t>(open->amounts[i]);
    }
    return total == open->gross;
  }
};

std::vector<std::string> chosen_items(int mask) {
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) out.push_back(LenientBackend::kItems[i].id);
  return out;
}

// One purchase as the page drives it: an opening (refused now and then),
// a preparation (honest, for part of the items, or answered short or
// mispriced by the backend), the signatures (all, all but one, one declined),
// now and then a forged payload, the page's own attachment or a second
// preparation, then payments by each paying command of the open purchase,
// the first one opened or a made-up one.
struct Episode {
  int items = 0, split = 0;
  bool refused = false;
  int preparation = 0, partial = 0;
  int signing = 0;
  int extra = 0;
  std::vector<std::pair<int, int>> payments;  // (command, transaction)
};

rc::Gen<Episode> episodes() {
  using namespace rc;
  return gen::resize(
      100, gen::apply(
               [](int items, int split, int refused, int preparation, int partial, int signing, int extra,
                  std::vector<std::pair<int, int>> payments) {
                 return Episode{items, split, refused == 0, preparation, partial, signing, extra, std::move(payments)};
               },
               gen::inRange(0, 16), gen::inRange(0, 3), gen::inRange(0, 10), gen::inRange(0, 5), gen::inRange(0, 16),
               gen::inRange(0, 4), gen::inRange(0, 5), gen::mapcat(gen::inRange(1, 4), [](int n) {
                 return gen::container<std::vector<std::pair<int, int>>>(
                     static_cast<std::size_t>(n),
                     gen::pair(gen::inRange(0, 3), gen::weightedElement<int>({{4, 0}, {1, 1}, {1, 2}})));
               })));
}

// Over such purchases one after another: a payment reaches the backend
// exactly when the purchase it names is the one open now, its latest
// preparation was asked for every item and every payload of it was signed
// in the dialog at amounts adding up to its total, and it was not paid that
// way before. So money moves only for what the user signed, for exactly its
// total, once.
TEST_F(PurchaseConsent, MoneyMovesOnlyForWhatTheUserSignedInFullAndOnce) {
  int run = 0;
  const bool held = rc::check("payments follow the user's signatures", [&] {
    const auto script = *rc::gen::resize(10, rc::gen::nonEmpty(rc::gen::container<std::vector<Episode>>(episodes())));

    sign_in("rc-" + std::to_string(++run));
    forget_holds();
    RC_ASSERT(call("create_ephemeral_account_key").ok);
    auto backend = std::make_shared<LenientBackend>();
    server.set_handler([backend](const RecordedRequest& r) { return backend->answer(r); });
    Model model;

    auto open = [&](const std::vector<std::string>& items, int split, bool refused) {
      {
        std::lock_guard lock(backend->mu);
        backend->split = split;
        backend->refuse_opening = refused;
      }
      const bool opened = call("buy_self", cart_body(items)).ok;
      RC_ASSERT(opened == !refused);
      model.open.reset();
      if (!opened) return;
      Model::Open o;
      {
        std::lock_guard lock(backend->mu);
        o.transaction = backend->open_transaction;
      }
      o.items = items;
      for (const auto& id : items) o.gross += static_cast<std::int64_t>(LenientBackend::item(id).price);
      model.transactions.push_back(o.transaction);
      model.open = o;
    };
    // The backend prepares what it is asked for, for the purchase it holds
    // open (the model's open one, when there is one), tampering as told.
    auto prepare = [&](const std::vector<std::string>& asked, int tamper) {
      {
        std::lock_guard lock(backend->mu);
        backend->tamper = tamper;
      }
      RC_ASSERT(call("prepare_assets", cart_body(asked)).ok);
      if (!model.open) return;
      Model::Open& o = *model.open;
      o.prepared = true;
      o.asked = asked;
      o.payloads.clear();
      o.amounts.clear();
      for (const auto& id : asked) {
        const auto& item = LenientBackend::item(id);
        o.payloads.push_back(acquisition(item.price, "USD", item.asset_hex));
        o.amounts.push_back(item.price);
      }
      if (tamper == 1 && !o.payloads.empty()) {
        o.payloads.pop_back();
        o.amounts.pop_back();
      }
      if (tamper == 2 && !o.payloads.empty()) {
        const auto& first = LenientBackend::item(asked.front());
        o.payloads.front() = acquisition(first.price + 1, "USD", first.asset_hex);
        o.amounts.front() = first.price + 1;
      }
      o.signed_.assign(o.payloads.size(), false);
    };
    auto sign_one = [&](std::size_t i, bool yes) {
      Model::Open& o = *model.open;
      const auto r = sign(o.payloads[i], yes ? ConfirmAnswer::Confirmed : ConfirmAnswer::Cancelled);
      RC_ASSERT(r.ok == yes);
      if (yes) o.signed_[i] = true;
    };
    auto pay = [&](const Paying& p, const std::string& transaction) {
      const bool allowed = model.may_pay(transaction, p.command);
      std::size_t before;
      {
        std::lock_guard lock(backend->mu);
        before = backend->payments.size();
      }
      const auto r = call(p.command, p.payload(transaction));
      std::vector<std::string> sent;
      {
        std::lock_guard lock(backend->mu);
        sent.assign(backend->payments.begin() + static_cast<std::ptrdiff_t>(before), backend->payments.end());
      }
      RC_ASSERT(r.ok == allowed);
      if (!allowed) {
        RC_ASSERT(sent.empty());
        return;
      }
      RC_ASSERT(sent == std::vector<std::string>{p.target + " " + transaction});
      if (p.command == "confirm_store_payment")
        model.open->card_confirmed = true;
      else
        model.open->paid = true;
    };

    for (const Episode& e : script) {
      const auto items = chosen_items(e.items);
      open(items, e.split, e.refused);
      if (e.preparation == 2)
        prepare(chosen_items(e.partial), 0);
      else
        prepare(items, e.preparation >= 3 ? e.preparation - 2 : 0);
      if (model.open) {
        const std::size_t n = model.open->payloads.size();
        for (std::size_t i = 0; i < n; ++i) {
          if (e.signing == 2 && i + 1 == n) continue;  // the last one left unsigned
          sign_one(i, !(e.signing == 3 && i == 0));    // the first one declined
        }
      }
      if (e.extra == 1) {  // a payload the page made up: refused with no dialog
        const auto& item = LenientBackend::kItems[e.partial % 4];
        const std::size_t shown = dialogs->shown().size();
        RC_ASSERT(sign(acquisition(item.price + 7, "USD", item.asset_hex)).json ==
                  rejected(std::string(account_keys::kNotPrepared)));
        RC_ASSERT(dialogs->shown().size() == shown);
      }
      if (e.extra == 2)  // the page attaches signatures of its own: no consent
        RC_ASSERT(call("attach_ownership_signatures",
                       R"({"body":{"payment_transaction_id":"x","signer_key_id":"k","signatures":[]}})")
                      .ok);
      if (e.extra == 3) prepare(items, 0);  // prepared again, nothing signed since
      for (const auto& [command, target] : e.payments) {
        std::string transaction = "pt-made-up";
        if (target == 0 && model.open) transaction = model.open->transaction;
        if (target == 1 && !model.transactions.empty()) transaction = model.transactions.front();
        pay(kPaying[command], transaction);
      }
    }
    server.set_handler(nullptr);
  });
  server.set_handler(nullptr);
  EXPECT_TRUE(held);
}

}  // namespace
}  // namespace pq
