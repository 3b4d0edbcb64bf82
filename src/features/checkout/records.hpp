/*
 * Holds the plain value structs that checkout requests send and that the backend's answers are
 * read into, and describes each one to the JSON layer. For every struct there is a json_describe
 * overload, chosen by its json::Of tag, that ties the wire names to the members and marks each as
 * required, optional or defaulted. The declarations at the end, outside the namespace, name the
 * same structs once for the codec and once for the bindings. A changed field therefore has to
 * change in the struct and in its descriptor, and a new record needs a struct, a descriptor and
 * both declarations.
 */
#pragma once
// The records of paying: purchase openings and their preparation, the card
// confirmation, edition previews and prices, the wallet, product keys, promo
// codes and the supported creator, with the request bodies the commands
// send. Amounts, ids, secrets and dates are the backend's: the native side
// reads none of them and keeps no copy once a command has answered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::checkout {

// ---- billing details ----

struct BillingAddress {
  // Each part of the address can be absent on its own, so a partial address is a valid value. One
  // with only a country leaves the other five members empty, which is not the same as five empty
  // strings.
  std::optional<std::string> line1;
  std::optional<std::string> line2;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> postal_code;
  std::optional<std::string> country;
};

// Absence has two levels here: no address at all, or an address whose parts are all absent. Code
// that reads a city has to check both optionals.
struct BillingDetails {
  std::optional<std::string> name;
  std::optional<BillingAddress> address;
};

// ---- opening a purchase ----

struct BuyAsset {
  // An id wrapped in a record of its own, so the cart goes out as a list of objects and not as a
  // list of bare strings.
  std::string id;
};

// The cart's purchase, taken from the page and sent on unchanged; the
// wallet choice always goes out, as null when not given.
struct BuyBody {
  // The record sets no limits of its own: an empty list or the same id twice can be held and sent.
  std::vector<BuyAsset> assets;
  // Three states matter: true, false and not given. Replacing the optional with a plain bool would
  // turn "not given" into false.
  std::optional<bool> use_wallet;
  std::optional<std::string> promotion_code;
};

// Carries no wallet choice, unlike EditionCheckoutBody: a preview only asks for prices.
struct EditionPreviewBody {
  std::string edition_id;
  std::optional<std::string> promotion_code;
};

// Has the same two choices as BuyBody, but with an edition in place of the asset list. Here an
// absent wallet choice is left out of the body, where BuyBody sends null.
struct EditionCheckoutBody {
  std::string edition_id;
  std::optional<bool> use_wallet;
  std::optional<std::string> promotion_code;
};

struct EditionIdBody {
  std::string edition_id;
};

// The answer to opening a purchase. The transaction id is required and the payment intent is not,
// so code that follows a purchase through its later steps should hold on to the transaction id and
// not count on an intent being there.
struct BuyResponse {
  std::string payment_transaction_id;
  std::optional<std::string> payment_intent;
  std::optional<std::string> customer_session_client_secret;
  std::optional<BillingDetails> billing_details;
  // These five amounts are whole numbers, while the edition preview carries its prices as doubles.
  // The record does not convert between the two or check that the parts add up. Their zeros are
  // only the values of a freshly made record; the descriptor requires all five.
  std::int64_t gross_amount = 0;
  std::int64_t net_amount = 0;
  std::int64_t tax_amount = 0;
  std::int64_t wallet_amount = 0;
  std::int64_t stripe_amount = 0;
  std::string currency;
  bool tax_inclusive_display = false;
  std::string region_code;
  std::string expected_country;
  std::string customer_email;
  // Absent and zero are different answers here: no list amount was given, or one was given and is
  // 0. Test the optional before using the number.
  std::optional<std::int64_t> list_amount;
  std::optional<std::int64_t> discount_amount;
  std::optional<std::string> promotion_code;
};

// One line of an edition's preview. The list price is optional while the price is required, so a
// display has to cope with having no earlier price to show beside it.
struct EditionPreviewAsset {
  std::string id;
  std::string title;
  double price = 0;
  std::optional<double> list_price;
};

struct EditionCheckoutPreviewResponse {
  std::string edition_id;
  // Two independent lists of ids. Nothing here checks that an id appears in just one of them, or
  // that either matches the ids in assets.
  std::vector<std::string> missing_asset_ids;
  std::vector<std::string> owned_asset_ids;
  // The three sums arrive as separate values and none is worked out from the others here. As
  // doubles they are unsuited to exact equality checks.
  double package_price = 0;
  double missing_sum = 0;
  double total_price = 0;
  std::optional<double> list_price;
  std::optional<double> discount_amount;
  std::optional<std::string> promotion_code;
  std::string currency;
  bool tax_inclusive_display = false;
  std::string region_code;
  // May hold no entries and still be a valid value; the descriptor requires the list but sets no
  // minimum length.
  std::vector<EditionPreviewAsset> assets;
};

// The price is a whole number, unlike the double in EditionPreviewAsset, so the two cannot be
// compared or added without knowing the unit of each.
struct GamePricingResponse {
  std::int64_t price = 0;
  std::string currency;
  bool tax_inclusive_display = false;
  std::string region_code;
};

// ---- preparing and paying ----

struct Asset {
  std::string id;
  std::string title;
  // Plain text and not an enum, so a value unknown to this program still fits the record; code
  // that branches on it needs a default case.
  std::string type;
  double price = 0;
  std::string blockchain_tx_id;
};

// One prepared payload, tied to an asset and a licence by their ids. Both hex members stay as
// text: the record does not decode them or check their length or digits.
struct OwnershipPreparePayload {
  std::string payload_id;
  std::string asset_id;
  std::string license_id;
  std::string payload_hex;
  std::string signed_hex;
  std::string display;
};

// Repeats the transaction id beside the assets, so the prepared payloads can be matched to their
// purchase from this answer alone.
struct PrepareAssetsResponse {
  std::string payment_transaction_id;
  std::vector<Asset> assets;
  // Can be empty while assets is not, as the descriptor requires only the assets. Do not index the
  // two vectors in step; match a payload to its asset by asset_id.
  std::vector<OwnershipPreparePayload> payloads;
};

// Both members are plain strings side by side, so swapping them in a positional initializer would
// still compile.
struct ConfirmStorePaymentBody {
  std::string payment_transaction_id;
  std::string confirmation_token;
};

// One record serves every outcome of the confirmation. Only status is a plain string; the other
// six members are optional, so a reader has to test each one and cannot infer one from another.
struct ConfirmStorePaymentResponse {
  // Starts empty and is not required by the descriptor, so an empty status is a value that readers
  // must be ready for.
  std::string status;
  std::optional<std::string> payment_intent_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> expected_country;
  std::optional<std::string> card_country;
  std::optional<std::string> message;
  std::optional<std::string> error;
};

// The provider id is optional, so a purchase can be executed by its transaction id alone.
struct ExecutePurchaseBody {
  std::string payment_transaction_id;
  std::optional<std::string> payment_provider_id;
};

// ---- the wallet ----

struct BalanceResponse {
  // A double that deposit_credited compares with a later reading to tell whether a deposit
  // arrived. The zero is only the starting value; the descriptor requires the field in an answer.
  double balance = 0;
  std::string currency;
};

// create_deposit fills this by position, so a member added ahead of amount would receive the
// amount in its place.
struct DepositBody {
  std::int64_t amount = 0;
};

// Only the client secret is certain to be there. Currency and amount are optional, so a caller
// that shows them needs a fallback, such as the amount it asked for.
struct DepositResponse {
  std::string client_secret;
  std::optional<std::string> customer_session_client_secret;
  std::optional<BillingDetails> billing_details;
  std::optional<std::string> currency;
  std::optional<std::int64_t> amount;
};

// Names the deposit by its payment intent, where wallet payments for a purchase are named by their
// payment transaction id.
struct ConfirmDepositBody {
  std::string payment_intent_id;
};

// Has the same two fields as BalanceResponse, which lets deposit_credited build this answer from a
// plain balance reading. It does so by position, balance first and then currency, so the order of
// the members matters.
struct ConfirmDepositResponse {
  double balance = 0;
  std::string currency;
};

struct CompleteWalletPaymentBody {
  std::string payment_transaction_id;
};

// complete_wallet_payment also builds one of these itself, with the status "completed", as the
// answer to use when the transaction is looked up instead of answered directly.
struct CompleteWalletPaymentResponse {
  std::string status;
};

// ---- product keys ----

struct ActivationCodeBody {
  // The code alone, without the resale choice that ActivateCodeBody adds.
  std::string code;
};

struct ActivateCodeBody {
  std::string code;
  // Starts as false, so a body built from the code alone does not accept the loss of resale;
  // acceptance has to be set explicitly.
  bool accept_no_resale = false;
};

// One item that comes with a product key. Kind and id travel together because the kind is plain
// text, not something the type of the record tells.
struct ActivationInclude {
  std::string asset_kind;
  std::string asset_id;
  std::string title;
};

// What a key would give, before it is activated. It holds no licence ids; those come with the
// ActivationGrant entries of ActivationResult.
struct ActivationPreview {
  std::string asset_kind;
  std::string asset_id;
  std::string title;
  std::optional<std::string> cover_url;
  // An empty list is a valid value: the key then names just the asset in the members above.
  std::vector<ActivationInclude> includes;
  std::string key_type;
  std::optional<std::string> region_required;
  // False unless the answer says otherwise, as the descriptor does not require it. An answer that
  // is silent on resale therefore does not promise it.
  bool resale_eligible = false;
  std::optional<std::string> expires_at;
};

// Pairs an asset with its licence. There is no title here, so a display has to find one by asset
// kind and id.
struct ActivationGrant {
  std::string asset_kind;
  std::string asset_id;
  std::string license_id;
};

struct ActivationResult {
  std::string asset_kind;
  std::string asset_id;
  std::string title;
  // One key can bring several grants, each with its own licence id, or the list can be empty. The
  // asset named above is a separate field, so do not assume that it equals the first grant.
  std::vector<ActivationGrant> grants;
  std::string activated_at;
};

// ---- promo codes and the supported creator ----

struct PromoCodeBody {
  std::string code;
};

// The end of the grant is given as text beside the number of days. The two are independent values,
// and nothing here derives one from the other.
struct FreePlanGrant {
  std::string code;
  std::string campaign_name;
  std::string tier;
  // Unsigned, so a negative number of days cannot be held, and subtracting past zero would wrap to
  // a huge count.
  std::uint32_t days = 0;
  std::string granted_until;
};

// Wraps the grant under a key of its own, so the JSON is an object with a nested "grant" and not
// the grant's fields directly.
struct PromoRedeemResult {
  FreePlanGrant grant;
};

// Both dates are text, so comparing them or checking for expiry needs parsing first.
struct SupportedCreator {
  std::string creator_id;
  std::string display_name;
  std::string attached_at;
  std::string expires_at;
};

// Having no supported creator is an ordinary answer, held as an empty optional, and not an error.
struct SupportedCreatorResponse {
  std::optional<SupportedCreator> creator;
};

// ---- descriptors ----

constexpr auto json_describe(json::Of<BillingAddress>) {
  using R = BillingAddress;
  // All six are defaulted and none is required, which matches the struct: any part of the address
  // may be missing.
  return json::record<R>("BillingAddress", json::defaulted("line1", &R::line1), json::defaulted("line2", &R::line2),
                         json::defaulted("city", &R::city), json::defaulted("state", &R::state),
                         json::defaulted("postal_code", &R::postal_code), json::defaulted("country", &R::country));
}
constexpr auto json_describe(json::Of<BillingDetails>) {
  using R = BillingDetails;
  // The nested address goes through BillingAddress's own descriptor, so changes to its fields
  // belong there.
  return json::record<R>("BillingDetails", json::defaulted("name", &R::name), json::defaulted("address", &R::address));
}
constexpr auto json_describe(json::Of<BuyAsset>) {
  using R = BuyAsset;
  return json::record<R>("BuyAsset", json::required("id", &R::id));
}
constexpr auto json_describe(json::Of<BuyBody>) {
  using R = BuyBody;
  // The two optional members are described differently on purpose of the wire form. With one asset
  // "a1" and nothing else given, the body is {"assets":[{"id":"a1"}],"use_wallet":null}: the
  // wallet choice stays as null, while omit_if_absent drops the promotion code. Adding
  // omit_if_absent to use_wallet would break the rule that it always goes out.
  return json::record<R>("BuyBody", json::required("assets", &R::assets), json::optional("use_wallet", &R::use_wallet),
                         json::defaulted("promotion_code", &R::promotion_code).omit_if_absent());
}
constexpr auto json_describe(json::Of<EditionPreviewBody>) {
  using R = EditionPreviewBody;
  // Without a promotion code the body holds only the edition id; the key is dropped and not sent
  // as null.
  return json::record<R>("EditionPreviewBody", json::required("edition_id", &R::edition_id),
                         json::defaulted("promotion_code", &R::promotion_code).omit_if_absent());
}
constexpr auto json_describe(json::Of<EditionCheckoutBody>) {
  using R = EditionCheckoutBody;
  // Both choices are dropped when absent, so edition "e1" with neither goes out as
  // {"edition_id":"e1"}. A wallet choice of false is still a given value and is sent.
  return json::record<R>("EditionCheckoutBody", json::required("edition_id", &R::edition_id),
                         json::defaulted("use_wallet", &R::use_wallet).omit_if_absent(),
                         json::defaulted("promotion_code", &R::promotion_code).omit_if_absent());
}
constexpr auto json_describe(json::Of<EditionIdBody>) {
  using R = EditionIdBody;
  return json::record<R>("EditionIdBody", json::required("edition_id", &R::edition_id));
}
constexpr auto json_describe(json::Of<BuyResponse>) {
  using R = BuyResponse;
  // The doc texts are string data attached to their fields, not code comments, so editing them
  // changes what the descriptor carries. The payment intent is marked optional, while the later
  // members that may be missing are marked defaulted; keep that difference when adding fields.
  return json::record<R>(
      "BuyResponse", json::required("payment_transaction_id", &R::payment_transaction_id),
      json::optional("payment_intent", &R::payment_intent),
      json::defaulted("customer_session_client_secret", &R::customer_session_client_secret)
          .doc(" Customer Session — saved payment methods on the Pylora Customer."),
      json::defaulted("billing_details", &R::billing_details)
          .doc(" Saved Customer billing address for Address Element prefill."),
      json::required("gross_amount", &R::gross_amount), json::required("net_amount", &R::net_amount),
      json::required("tax_amount", &R::tax_amount), json::required("wallet_amount", &R::wallet_amount),
      json::required("stripe_amount", &R::stripe_amount), json::required("currency", &R::currency),
      json::required("tax_inclusive_display", &R::tax_inclusive_display),
      json::required("region_code", &R::region_code), json::required("expected_country", &R::expected_country),
      json::required("customer_email", &R::customer_email), json::defaulted("list_amount", &R::list_amount),
      json::defaulted("discount_amount", &R::discount_amount), json::defaulted("promotion_code", &R::promotion_code));
}
constexpr auto json_describe(json::Of<EditionPreviewAsset>) {
  using R = EditionPreviewAsset;
  // Only the list price may be missing; an entry without its price does not fit the descriptor.
  return json::record<R>("EditionPreviewAsset", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("price", &R::price), json::defaulted("list_price", &R::list_price));
}
constexpr auto json_describe(json::Of<EditionCheckoutPreviewResponse>) {
  using R = EditionCheckoutPreviewResponse;
  // List price, discount and promotion code are the only fields not required, so a preview without
  // a discount can leave out all three.
  return json::record<R>(
      "EditionCheckoutPreviewResponse", json::required("edition_id", &R::edition_id),
      json::required("missing_asset_ids", &R::missing_asset_ids),
      json::required("owned_asset_ids", &R::owned_asset_ids), json::required("package_price", &R::package_price),
      json::required("missing_sum", &R::missing_sum), json::required("total_price", &R::total_price),
      json::defaulted("list_price", &R::list_price), json::defaulted("discount_amount", &R::discount_amount),
      json::defaulted("promotion_code", &R::promotion_code), json::required("currency", &R::currency),
      json::required("tax_inclusive_display", &R::tax_inclusive_display),
      json::required("region_code", &R::region_code), json::required("assets", &R::assets));
}
constexpr auto json_describe(json::Of<GamePricingResponse>) {
  using R = GamePricingResponse;
  // All four fields are required, so the zero and false that the struct starts with do not stand
  // in for a missing price or tax setting.
  return json::record<R>("GamePricingResponse", json::required("price", &R::price),
                         json::required("currency", &R::currency),
                         json::required("tax_inclusive_display", &R::tax_inclusive_display),
                         json::required("region_code", &R::region_code));
}
constexpr auto json_describe(json::Of<Asset>) {
  using R = Asset;
  return json::record<R>("Asset", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("type", &R::type), json::required("price", &R::price),
                         json::required("blockchain_tx_id", &R::blockchain_tx_id));
}
constexpr auto json_describe(json::Of<OwnershipPreparePayload>) {
  using R = OwnershipPreparePayload;
  return json::record<R>("OwnershipPreparePayload", json::required("payload_id", &R::payload_id),
                         json::required("asset_id", &R::asset_id), json::required("license_id", &R::license_id),
                         json::required("payload_hex", &R::payload_hex), json::required("signed_hex", &R::signed_hex),
                         json::required("display", &R::display));
}
constexpr auto json_describe(json::Of<PrepareAssetsResponse>) {
  using R = PrepareAssetsResponse;
  // The payloads are defaulted, so an answer with assets alone yields an empty vector, while one
  // without assets does not fit.
  return json::record<R>("PrepareAssetsResponse", json::required("payment_transaction_id", &R::payment_transaction_id),
                         json::required("assets", &R::assets), json::defaulted("payloads", &R::payloads));
}
constexpr auto json_describe(json::Of<ConfirmStorePaymentBody>) {
  using R = ConfirmStorePaymentBody;
  return json::record<R>("ConfirmStorePaymentBody",
                         json::required("payment_transaction_id", &R::payment_transaction_id),
                         json::required("confirmation_token", &R::confirmation_token));
}
constexpr auto json_describe(json::Of<ConfirmStorePaymentResponse>) {
  using R = ConfirmStorePaymentResponse;
  // Nothing here is required, so an answer that carries only an error can be held in the same
  // record as one with a client secret. Success has to be judged from the contents, not from the
  // fact that decoding worked.
  return json::record<R>(
      "ConfirmStorePaymentResponse", json::defaulted("status", &R::status),
      json::optional("payment_intent_id", &R::payment_intent_id), json::optional("client_secret", &R::client_secret),
      json::optional("expected_country", &R::expected_country), json::optional("card_country", &R::card_country),
      json::optional("message", &R::message), json::optional("error", &R::error));
}
constexpr auto json_describe(json::Of<ExecutePurchaseBody>) {
  using R = ExecutePurchaseBody;
  // The provider id is optional without omit_if_absent, the same form as use_wallet in BuyBody:
  // when not given it goes out as null and its key stays in the body.
  return json::record<R>("ExecutePurchaseBody", json::required("payment_transaction_id", &R::payment_transaction_id),
                         json::optional("payment_provider_id", &R::payment_provider_id));
}
constexpr auto json_describe(json::Of<BalanceResponse>) {
  using R = BalanceResponse;
  // The currency is required along with the number, so a balance never decodes without saying what
  // it is counted in.
  return json::record<R>("BalanceResponse", json::required("balance", &R::balance),
                         json::required("currency", &R::currency));
}
constexpr auto json_describe(json::Of<DepositBody>) {
  using R = DepositBody;
  return json::record<R>("DepositBody", json::required("amount", &R::amount));
}
constexpr auto json_describe(json::Of<DepositResponse>) {
  using R = DepositResponse;
  // Only the client secret is required. The saved billing details reuse the BillingDetails
  // descriptor that BuyResponse uses, so a change there affects both answers.
  return json::record<R>("DepositResponse", json::required("client_secret", &R::client_secret),
                         json::defaulted("customer_session_client_secret", &R::customer_session_client_secret),
                         json::defaulted("billing_details", &R::billing_details),
                         json::defaulted("currency", &R::currency), json::defaulted("amount", &R::amount));
}
constexpr auto json_describe(json::Of<ConfirmDepositBody>) {
  using R = ConfirmDepositBody;
  return json::record<R>("ConfirmDepositBody", json::required("payment_intent_id", &R::payment_intent_id));
}
constexpr auto json_describe(json::Of<ConfirmDepositResponse>) {
  using R = ConfirmDepositResponse;
  return json::record<R>("ConfirmDepositResponse", json::required("balance", &R::balance),
                         json::required("currency", &R::currency));
}
constexpr auto json_describe(json::Of<CompleteWalletPaymentBody>) {
  using R = CompleteWalletPaymentBody;
  return json::record<R>("CompleteWalletPaymentBody",
                         json::required("payment_transaction_id", &R::payment_transaction_id));
}
constexpr auto json_describe(json::Of<CompleteWalletPaymentResponse>) {
  using R = CompleteWalletPaymentResponse;
  return json::record<R>("CompleteWalletPaymentResponse", json::required("status", &R::status));
}
constexpr auto json_describe(json::Of<ActivationCodeBody>) {
  using R = ActivationCodeBody;
  return json::record<R>("ActivationCodeBody", json::required("code", &R::code));
}
constexpr auto json_describe(json::Of<ActivateCodeBody>) {
  using R = ActivateCodeBody;
  // Required on the wire although the struct gives it a default, so the resale choice is stated in
  // the body even when it is false.
  return json::record<R>("ActivateCodeBody", json::required("code", &R::code),
                         json::required("accept_no_resale", &R::accept_no_resale));
}
constexpr auto json_describe(json::Of<ActivationInclude>) {
  using R = ActivationInclude;
  return json::record<R>("ActivationInclude", json::required("asset_kind", &R::asset_kind),
                         json::required("asset_id", &R::asset_id), json::required("title", &R::title));
}
constexpr auto json_describe(json::Of<ActivationPreview>) {
  using R = ActivationPreview;
  // The cover, the included items, the region, resale and the expiry are defaulted; the asset, its
  // title and the key type are required.
  return json::record<R>(
      "ActivationPreview", json::required("asset_kind", &R::asset_kind), json::required("asset_id", &R::asset_id),
      json::required("title", &R::title), json::defaulted("cover_url", &R::cover_url),
      json::defaulted("includes", &R::includes), json::required("key_type", &R::key_type),
      json::defaulted("region_required", &R::region_required), json::defaulted("resale_eligible", &R::resale_eligible),
      json::defaulted("expires_at", &R::expires_at));
}
constexpr auto json_describe(json::Of<ActivationGrant>) {
  using R = ActivationGrant;
  return json::record<R>("ActivationGrant", json::required("asset_kind", &R::asset_kind),
                         json::required("asset_id", &R::asset_id), json::required("license_id", &R::license_id));
}
constexpr auto json_describe(json::Of<ActivationResult>) {
  using R = ActivationResult;
  // The grants are defaulted: an activation that lists none still decodes, with an empty vector.
  return json::record<R>("ActivationResult", json::required("asset_kind", &R::asset_kind),
                         json::required("asset_id", &R::asset_id), json::required("title", &R::title),
                         json::defaulted("grants", &R::grants), json::required("activated_at", &R::activated_at));
}
constexpr auto json_describe(json::Of<PromoCodeBody>) {
  using R = PromoCodeBody;
  return json::record<R>("PromoCodeBody", json::required("code", &R::code));
}
constexpr auto json_describe(json::Of<FreePlanGrant>) {
  using R = FreePlanGrant;
  return json::record<R>("FreePlanGrant", json::required("code", &R::code),
                         json::required("campaign_name", &R::campaign_name), json::required("tier", &R::tier),
                         json::required("days", &R::days), json::required("granted_until", &R::granted_until));
}
constexpr auto json_describe(json::Of<PromoRedeemResult>) {
  using R = PromoRedeemResult;
  return json::record<R>("PromoRedeemResult", json::required("grant", &R::grant));
}
constexpr auto json_describe(json::Of<SupportedCreator>) {
  using R = SupportedCreator;
  // All four are required, so a creator is either complete or, one level up in
  // SupportedCreatorResponse, absent as a whole.
  return json::record<R>("SupportedCreator", json::required("creator_id", &R::creator_id),
                         json::required("display_name", &R::display_name),
                         json::required("attached_at", &R::attached_at), json::required("expires_at", &R::expires_at));
}
constexpr auto json_describe(json::Of<SupportedCreatorResponse>) {
  using R = SupportedCreatorResponse;
  // Optional, so a null creator is read as an empty optional.
  return json::record<R>("SupportedCreatorResponse", json::optional("creator", &R::creator));
}

}  // namespace pq::checkout

// These lines stand after the namespace closes and so use fully qualified names. They follow the
// order of the structs above, which makes a missing one easy to find.
PQ_JSON_DECLARE_CODEC(pq::checkout::BillingAddress);
PQ_JSON_DECLARE_CODEC(pq::checkout::BillingDetails);
PQ_JSON_DECLARE_CODEC(pq::checkout::BuyAsset);
PQ_JSON_DECLARE_CODEC(pq::checkout::BuyBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::EditionPreviewBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::EditionCheckoutBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::EditionIdBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::BuyResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::EditionPreviewAsset);
PQ_JSON_DECLARE_CODEC(pq::checkout::EditionCheckoutPreviewResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::GamePricingResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::Asset);
PQ_JSON_DECLARE_CODEC(pq::checkout::OwnershipPreparePayload);
PQ_JSON_DECLARE_CODEC(pq::checkout::PrepareAssetsResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::ConfirmStorePaymentBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::ConfirmStorePaymentResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::ExecutePurchaseBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::BalanceResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::DepositBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::DepositResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::ConfirmDepositBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::ConfirmDepositResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::CompleteWalletPaymentBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::CompleteWalletPaymentResponse);
PQ_JSON_DECLARE_CODEC(pq::checkout::ActivationCodeBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::ActivateCodeBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::ActivationInclude);
PQ_JSON_DECLARE_CODEC(pq::checkout::ActivationPreview);
PQ_JSON_DECLARE_CODEC(pq::checkout::ActivationGrant);
PQ_JSON_DECLARE_CODEC(pq::checkout::ActivationResult);
PQ_JSON_DECLARE_CODEC(pq::checkout::PromoCodeBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::FreePlanGrant);
PQ_JSON_DECLARE_CODEC(pq::checkout::PromoRedeemResult);
PQ_JSON_DECLARE_CODEC(pq::checkout::SupportedCreator);
PQ_JSON_DECLARE_CODEC(pq::checkout::SupportedCreatorResponse);
// The same thirty-five records again, this time for the bindings. A record listed above but not
// here has a codec and no shape.
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::BillingAddress);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::BillingDetails);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::BuyAsset);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::BuyBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::EditionPreviewBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::EditionCheckoutBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::EditionIdBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::BuyResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::EditionPreviewAsset);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::EditionCheckoutPreviewResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::GamePricingResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::Asset);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::OwnershipPreparePayload);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PrepareAssetsResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ConfirmStorePaymentBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ConfirmStorePaymentResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ExecutePurchaseBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::BalanceResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::DepositBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::DepositResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ConfirmDepositBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ConfirmDepositResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::CompleteWalletPaymentBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::CompleteWalletPaymentResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ActivationCodeBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ActivateCodeBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ActivationInclude);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ActivationPreview);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ActivationGrant);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ActivationResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PromoCodeBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::FreePlanGrant);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PromoRedeemResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::SupportedCreator);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::SupportedCreatorResponse);
