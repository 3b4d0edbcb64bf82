/*
 * Only activate_code goes through the payment guard; the others each forward one authorized
 * request on the session.
 */
#pragma once
// Codes: product keys (previewed, activated once), promo codes and the
// supported creator's code.
#include <string>

#include "checkout/paying.hpp"

namespace pq::checkout::detail {

rt::Task<api::ApiResult<ActivationPreview>> preview_activation(Features f, std::string code);
// The hold's key is "key:" plus the code. A preview must succeed before anything is sent; after a
// lost answer, a preview refused with a status below 500 counts as activated.
rt::Task<api::ApiResult<ActivationResult>> activate_code(Features f, Guard guard, std::string code,
                                                         bool accept_no_resale);
rt::Task<api::ApiResult<SupportedCreatorResponse>> get_creator(Features f);
rt::Task<api::ApiResult<SupportedCreatorResponse>> set_creator(Features f, std::string code);
rt::Task<api::ApiResult<SupportedCreatorResponse>> clear_creator(Features f);
rt::Task<api::ApiResult<FreePlanGrant>> preview_promo(Features f, std::string code);
rt::Task<api::ApiResult<PromoRedeemResult>> redeem_promo(Features f, std::string code);

}  // namespace pq::checkout::detail
