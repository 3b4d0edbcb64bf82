/*
 * Runs the plan's reads and changes over the account's authorized session, as coroutines that hand
 * back the decoded answer or an error. Subscribing and retrying a payment share one payment key
 * per account, while cancelling and withdrawing first read the plan and wait for the user's
 * consent before they post anything.
 */
#pragma once
// The premium storage plan: read, previewed, subscribed to once, resumed,
// given up with the user's native consent, its payment method and its
// retried payment.
#include <string>

#include "checkout/paying.hpp"
#include "checkout/plan_records.hpp"

namespace pq::checkout::detail {

rt::Task<api::ApiResult<Plan>> get_plan(Features f);
rt::Task<api::ApiResult<PlanHistory>> plan_history(Features f);
rt::Task<api::ApiResult<PlanPreview>> preview_plan(Features f, std::string tier, std::string interval,
                                                   OptionalText promotion_code);
// Empty when the plan neither schedules nor bills this selection; if both match, "scheduled" wins,
// as the schedule is tested first.
rt::Task<Finding<PlanCheckout>> plan_changed(Features f, std::string tier, std::string interval);
rt::Task<api::ApiResult<PlanCheckout>> subscribe_plan(Features f, Guard guard, std::string tier, std::string interval,
                                                      OptionalText promotion_code, OptionalBool immediate_start);
rt::Task<api::ApiResult<Plan>> resume_plan(Features f);
rt::Task<api::ApiResult<Plan>> cancel_plan(Features f, Changes changes, OptionalText feedback, OptionalText comment);
rt::Task<api::ApiResult<PlanWithdrawal>> withdraw_plan(Features f, Changes changes);
rt::Task<api::ApiResult<Plan>> cancel_scheduled_change(Features f);
rt::Task<api::ApiResult<PaymentMethodSetup>> start_payment_method_update(Features f);
rt::Task<api::ApiResult<Plan>> confirm_payment_method_update(Features f, std::string setup_intent_id);
// Empty while the billing carries a payment state, whatever its text.
rt::Task<Finding<PlanPaymentRetry>> plan_paid(Features f);
rt::Task<api::ApiResult<PlanPaymentRetry>> retry_plan_payment(Features f, Guard guard);

}  // namespace pq::checkout::detail
