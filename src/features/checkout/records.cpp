// The codecs and catalogue shapes of the purchase openings, previews and payment records.
#include "checkout/records.hpp"

// The codecs defined here cover the header's first three sections, from billing details to
// ExecutePurchaseBody, in the order the header declares them. Each line pairs with one
// PQ_JSON_DECLARE_CODEC line there, so a record renamed or removed in the header has to follow
// here too.
PQ_JSON_DEFINE_CODEC(pq::checkout::BillingAddress);
PQ_JSON_DEFINE_CODEC(pq::checkout::BillingDetails);
PQ_JSON_DEFINE_CODEC(pq::checkout::BuyAsset);
PQ_JSON_DEFINE_CODEC(pq::checkout::BuyBody);
PQ_JSON_DEFINE_CODEC(pq::checkout::EditionPreviewBody);
PQ_JSON_DEFINE_CODEC(pq::checkout::EditionCheckoutBody);
PQ_JSON_DEFINE_CODEC(pq::checkout::EditionIdBody);
PQ_JSON_DEFINE_CODEC(pq::checkout::BuyResponse);
PQ_JSON_DEFINE_CODEC(pq::checkout::EditionPreviewAsset);
PQ_JSON_DEFINE_CODEC(pq::checkout::EditionCheckoutPreviewResponse);
PQ_JSON_DEFINE_CODEC(pq::checkout::GamePricingResponse);
PQ_JSON_DEFINE_CODEC(pq::checkout::Asset);
PQ_JSON_DEFINE_CODEC(pq::checkout::OwnershipPreparePayload);
PQ_JSON_DEFINE_CODEC(pq::checkout::PrepareAssetsResponse);
PQ_JSON_DEFINE_CODEC(pq::checkout::ConfirmStorePaymentBody);
PQ_JSON_DEFINE_CODEC(pq::checkout::ConfirmStorePaymentResponse);
PQ_JSON_DEFINE_CODEC(pq::checkout::ExecutePurchaseBody);
// The shapes name the same seventeen records as the codecs above, in the same order. Codec and
// shape are separate definitions: a record added to one list alone would have its JSON form
// without its shape, or the reverse. Keeping both lists in one order makes a gap easy to spot.
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::BillingAddress);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::BillingDetails);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::BuyAsset);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::BuyBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::EditionPreviewBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::EditionCheckoutBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::EditionIdBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::BuyResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::EditionPreviewAsset);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::EditionCheckoutPreviewResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::GamePricingResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::Asset);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::OwnershipPreparePayload);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::PrepareAssetsResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::ConfirmStorePaymentBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::ConfirmStorePaymentResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::ExecutePurchaseBody);
