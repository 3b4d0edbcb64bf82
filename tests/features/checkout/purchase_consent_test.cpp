// A purchase is paid only with the user's native consent: the payloads its
// preparation gave are the only acquisitions the signing dialog admits, the
// dialog shows their own amount with the item's name on a line apart, and
// the paying commands go out only once every one was signed there.
#include <gtest/gtest.h>

#include <string>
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
                            const std::string& title_json) {
  std::string out = R"({"payment_transaction_id":")" + transaction + R"(","assets":[{"id":")" + testing::kAsset +
                    R"(","title":)" + title_json + R"(,"type":"game","price":449,"blockchain_tx_id":""}],"payloads":[)";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i) out += ",";
    out += R"({"payload_id":"p)" + std::to_string(i) + R"(","asset_id":")" + testing::kAsset +
           R"(","license_id":"l","payload_hex":")" + payloads[i] + R"(","signed_hex":"","display":"Buy"})";
  }
  return out + "]}";
}

struct Paying {
  std::string command, payload, target;
};
const Paying kPaying[] = {
    {"complete_wallet_payment", R"({"paymentTransactionId":"pt-7"})", "/api/store/complete-wallet-payment"},
    {"execute_purchase", R"({"paymentTransactionId":"pt-7","paymentProviderId":"pi"})", "/api/store/execute-purchase"},
    {"confirm_store_payment", R"({"paymentTransactionId":"pt-7","confirmationToken":"ct"})",
     "/api/store/confirm-payment"},
};

struct PurchaseConsent : testing::SigningAppTest {
  void SetUp() override {
    SigningAppTest::SetUp();
    harness->app->state<api::InFlightGuard>().clear();
    ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  }
  // The backend prepares `payloads` for pt-7, its item named `title_json`.
  void prepare(const std::vector<std::string>& payloads, const std::string& title_json = R"("Frozen Drift")") {
    server.route("POST", "/api/store/prepare-assets",
                 FakeReply::json(200, prepared_answer("pt-7", payloads, title_json)));
    ASSERT_TRUE(call("prepare_assets", R"({"assets":{"assets":[{"id":"a"}]}})").ok);
  }
  fw::InvokeResponse sign(const std::string& payload_hex, ConfirmAnswer answer = ConfirmAnswer::Confirmed) {
    dialogs->answer_next(answer);
    return call("sign_ownership_payload", R"({"payloadHex":")" + payload_hex + R"(","keyId":"ephemeral"})");
  }
  std::size_t sent_to(std::string_view target) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : server.requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  // Each paying command, refused with nothing sent, or sent once.
  void expect_payments(bool allowed, const std::string& when) {
    for (const Paying& p : kPaying) {
      server.clear_log();
      server.route("POST", p.target, FakeReply::json(200, R"({"status":"completed"})"));
      auto r = call(p.command, p.payload);
      if (allowed) {
        EXPECT_TRUE(r.ok) << when << ": " << p.command << " " << r.json;
        EXPECT_EQ(sent_to(p.target), 1u) << when << ": " << p.command;
      } else {
        EXPECT_EQ(r.json, rejected(std::string(account_keys::kNotSigned))) << when << ": " << p.command;
        EXPECT_EQ(sent_to(p.target), 0u) << when << ": " << p.command;
      }
    }
  }
};

// Opened and never prepared, prepared but signed in part, the dialog
// declined, prepared again after signing, and after a change of user: the
// payment is refused natively and nothing is sent. Signed whole, it goes.
TEST_F(PurchaseConsent, APaymentWithoutTheDialogsSignaturesIsRefused) {
  expect_payments(false, "never prepared");

  const std::string game = acquisition(449, "USD");
  const std::string dlc = acquisition(150, "USD", "55555555555555555555555555555555");
  prepare({game, dlc});
  expect_payments(false, "prepared, nothing signed");
  ASSERT_TRUE(sign(game).ok);
  EXPECT_EQ(sign(dlc, ConfirmAnswer::Cancelled).json, rejected("Signing error: Declined by the user"));
  expect_payments(false, "one of two signed, the other declined");
  // The page's own attachment of signatures is no consent.
  server.route("POST", "/api/store/attach-signatures", FakeReply::json(200, R"({"status":"ok"})"));
  ASSERT_TRUE(call("attach_ownership_signatures",
                   R"({"body":{"payment_transaction_id":"pt-7","signer_key_id":"k","signatures":[]}})")
                  .ok);
  expect_payments(false, "signatures attached by the page");

  ASSERT_TRUE(sign(dlc).ok);
  expect_payments(true, "both signed");

  // Prepared again, the new payloads wait for their own signatures.
  prepare({game, dlc});
  expect_payments(false, "prepared again");
  ASSERT_TRUE(sign(game).ok);
  ASSERT_TRUE(sign(dlc).ok);
  expect_payments(true, "signed again");

  sign_in("u2");
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  expect_payments(false, "another user");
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

}  // namespace
}  // namespace pq
