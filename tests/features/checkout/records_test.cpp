// The paying records read from the backend's answers and written back for
// the web interface: defaults, nulls, whole minor units and nesting.
#include <gtest/gtest.h>

#include <string>

#include "checkout/plan_records.hpp"
#include "checkout/records.hpp"

namespace pq::checkout {
namespace {

// Reads the text as a T and writes the record back, so one string shows both what the reader
// accepted and what it filled in. A failed read becomes a string too, which lets good and bad
// input share one table. Members the record has no place for vanish on the way:
// {"amount":0,"status":"x"} read as PlanRefund comes back as {"amount":0,"currency":null}.
template <class T>
std::string round_trip(std::string_view text) {
  // The result holds either a record or an error, so ok() has to be checked before it is
  // dereferenced below.
  auto read = json::from_text<T>(text);
  // The "error: " prefix is what the expected texts in the table are matched against; changing it
  // breaks every failing case.
  if (!read.ok()) return "error: " + read.error();
  // Member order and number format come from the writer, not from the input: a price given as 10
  // returns as 10.0, and a cover_url given last returns ahead of includes.
  return json::to_text(*read);
}

// Leaves out every plan member that has a default, so the case using it shows them all being
// filled in. The table wraps it in std::string because a string_view does not convert to one
// implicitly.
constexpr std::string_view kPlan =
    R"({"plan":"plus","quota_bytes":1073741824,"features":{"save_sharing":true},"billing":{"available":true}})";

// The table separates absent from null. An absent optional is written as null and an absent list
// as [], yet an explicit null for a list such as includes is an error. Whole-number members refuse
// any fraction, even 30.0, and days stops at 4294967295, the largest unsigned 32-bit value.
// Records may also arrive as arrays, matched by position: ["SPRING"] sets code and defaults the
// rest, while [] fails for PlanOffer with length 1, since tier at position 0 has a default but
// interval at position 1 does not.
TEST(CheckoutRecords, ReadAndWriteAsTheWebInterfaceExpects) {
  // Rows are filled by position, so the order of these members must match the rows.
  struct Case {
    std::string name;
    // A plain function pointer gives every instantiation of round_trip the same type, whatever
    // record it reads.
    std::string (*run)(std::string_view);
    // An expected text starting with "error" is compared as a prefix, any other in full.
    std::string text, expected;
  } cases[] = {
      {"deposit without optionals", &round_trip<DepositResponse>, R"({"client_secret":"cs"})",
       R"({"client_secret":"cs","customer_session_client_secret":null,"billing_details":null,"currency":null,)"
       R"("amount":null})"},
      {"deposit amount must be whole", &round_trip<DepositResponse>, R"({"client_secret":"cs","amount":2500.5})",
       "error"},
      {"balance keeps its fraction", &round_trip<BalanceResponse>, R"({"balance":12.5,"currency":"usd"})",
       R"({"balance":12.5,"currency":"usd"})"},
      {"billing details nested", &round_trip<BillingDetails>, R"({"address":{"country":"FR"}})",
       R"({"name":null,"address":{"line1":null,"line2":null,"city":null,"state":null,"postal_code":null,)"
       R"("country":"FR"}})"},
      {"activation preview defaults", &round_trip<ActivationPreview>,
       R"({"asset_kind":"game","asset_id":"g","title":"T","key_type":"PROMO","cover_url":null})",
       R"({"asset_kind":"game","asset_id":"g","title":"T","cover_url":null,"includes":[],"key_type":"PROMO",)"
       R"("region_required":null,"resale_eligible":false,"expires_at":null})"},
      {"activation includes null fails", &round_trip<ActivationPreview>,
       R"({"asset_kind":"game","asset_id":"g","title":"T","key_type":"PROMO","includes":null})", "error"},
      {"activation grants default", &round_trip<ActivationResult>,
       R"({"asset_kind":"dlc","asset_id":"d","title":"D","activated_at":"2024"})",
       R"({"asset_kind":"dlc","asset_id":"d","title":"D","grants":[],"activated_at":"2024"})"},
      {"grant days at the top", &round_trip<FreePlanGrant>,
       R"({"code":"C","campaign_name":"N","tier":"pro","days":4294967295,"granted_until":"t"})",
       R"({"code":"C","campaign_name":"N","tier":"pro","days":4294967295,"granted_until":"t"})"},
      {"grant days past the top", &round_trip<FreePlanGrant>,
       R"({"code":"C","campaign_name":"N","tier":"pro","days":4294967296,"granted_until":"t"})", "error"},
      {"grant days as a float", &round_trip<FreePlanGrant>,
       R"({"code":"C","campaign_name":"N","tier":"pro","days":30.0,"granted_until":"t"})", "error"},
      {"creator absent", &round_trip<SupportedCreatorResponse>, "{}", R"({"creator":null})"},
      {"confirmation array of seven", &round_trip<ConfirmStorePaymentResponse>,
       R"(["succeeded","pi",null,null,null,null,null])",
       R"({"status":"succeeded","payment_intent_id":"pi","client_secret":null,"expected_country":null,)"
       R"("card_country":null,"message":null,"error":null})"},
      {"prepared payloads default", &round_trip<PrepareAssetsResponse>,
       R"({"payment_transaction_id":"pt","assets":[{"id":"a","title":"A","type":"game","price":10,)"
       R"("blockchain_tx_id":"b"}]})",
       R"({"payment_transaction_id":"pt","assets":[{"id":"a","title":"A","type":"game","price":10.0,)"
       R"("blockchain_tx_id":"b"}],"payloads":[]})"},
      {"prepared assets required", &round_trip<PrepareAssetsResponse>, R"({"payment_transaction_id":"pt"})",
       "error: missing field `assets`"},
      {"edition preview assets null", &round_trip<EditionCheckoutPreviewResponse>,
       R"({"edition_id":"e","missing_asset_ids":[],"owned_asset_ids":[],"package_price":1,"missing_sum":1,)"
       R"("total_price":1,"currency":"usd","tax_inclusive_display":true,"region_code":"US","assets":null})",
       "error"},
      {"pricing is whole", &round_trip<GamePricingResponse>,
       R"({"price":19.99,"currency":"usd","tax_inclusive_display":true,"region_code":"US"})", "error"},
      {"plan with defaults", &round_trip<Plan>, std::string(kPlan),
       R"({"plan":"plus","quota_bytes":1073741824,"max_versions":null,"retention_days":null,"max_devices":null,)"
       R"("features":{"save_sharing":true},"tiers":[],"billing":{"available":true,"market_available":false,)"
       R"("status":null,"tier":null,"interval":null,"cancel_at_period_end":false,"current_period_end":null,)"
       R"("region":"","offers":[],"scheduled_change":null,"payment_state":null,"payment_failed_at":null,)"
       R"("grace_until":null,"comped":false,"comped_until":null,"withdrawal":null,)"
       R"("immediate_start_required":false}})"},
      {"plan without billing", &round_trip<Plan>,
       R"({"plan":"free","quota_bytes":0,"features":{"save_sharing":false}})", "error: missing field `billing`"},
      {"plan billing null", &round_trip<Plan>,
       R"({"plan":"free","quota_bytes":0,"features":{"save_sharing":false},"billing":null})", "error"},
      {"offer tier defaults to plus", &round_trip<PlanOffer>,
       R"({"interval":"month","unit_amount":499,"currency":"usd"})",
       R"({"tier":"plus","interval":"month","unit_amount":499,"currency":"usd","tax_inclusive":false,)"
       R"("trial_days":null})"},
      {"offer as an empty array", &round_trip<PlanOffer>, "[]", "error: invalid length 1"},
      {"preview amounts are whole", &round_trip<PlanPreview>,
       R"({"kind":"new","applies":"now","currency":"usd","amount_due_now":1999.0,"proration_credit":0,)"
       R"("subtotal":0,"tax":0})",
       "error"},
      {"discount duration defaults empty", &round_trip<PlanDiscount>, R"(["SPRING"])",
       R"({"code":"SPRING","percent_off":null,"amount_off":null,"currency":null,"duration":"",)"
       R"("duration_in_months":null})"},
      {"discount duration null", &round_trip<PlanDiscount>, R"({"code":"S","duration":null})", "error"},
      {"history needs changes", &round_trip<PlanHistory>, "{}", "error: missing field `changes`"},
      {"setup needs both secrets", &round_trip<PaymentMethodSetup>, R"({"client_secret":"a"})",
       "error: missing field `customer_session_client_secret`"},
      {"refund without currency", &round_trip<PlanRefund>, R"({"amount":0,"status":"x"})",
       R"({"amount":0,"currency":null})"},
  };
  // The checks are EXPECT, not ASSERT, so one failing row does not hide the rows after it.
  for (const Case& c : cases) {
    const std::string got = c.run(c.text);
    // rfind with position 0 can match only at the start, which makes it a starts-with test. A bare
    // "error" therefore accepts any failure, while "error: missing field `assets`" also pins the
    // message. Written records here start with a brace, so the two kinds cannot be confused.
    if (c.expected.rfind("error", 0) == 0)
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Covers writing alone, from values built in code. An empty optional is either dropped or written
// as null depending on the member, so each body needs its own expectation.
TEST(CheckoutRecords, BodiesLeaveOutOrNullTheirOptionalMembers) {
  // Both optionals are empty here, yet only use_wallet appears, as null; the other is left out.
  EXPECT_EQ(json::to_text(BuyBody{{{"a"}}, std::nullopt, std::nullopt}),
            R"({"assets":[{"id":"a"}],"use_wallet":null})");
  // An optional holding an empty string still counts as set, so promotion_code is written as ""
  // while the nullopt before it is dropped.
  EXPECT_EQ(json::to_text(EditionCheckoutBody{"e", std::nullopt, std::string()}),
            R"({"edition_id":"e","promotion_code":""})");
  // Here the empty optional must stay visible as null.
  EXPECT_EQ(json::to_text(ExecutePurchaseBody{"pt", std::nullopt}),
            R"({"payment_transaction_id":"pt","payment_provider_id":null})");
  // With nothing set the body is still an object, not null or empty text.
  EXPECT_EQ(json::to_text(CancelPlanBody{}), "{}");
  // A plain false is written out; only the nullopt ahead of it disappears.
  EXPECT_EQ(json::to_text(PlanSelectionBody{"pro", "year", std::nullopt, false}),
            R"({"tier":"pro","interval":"year","immediate_start":false})");
}

}  // namespace
}  // namespace pq::checkout
