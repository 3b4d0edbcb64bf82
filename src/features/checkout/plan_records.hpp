/*
 * Plain value structs carry the plan's JSON between the backend and the plan commands, and each
 * has a json_describe overload that pairs its wire keys with its members and marks the keys that
 * must be present. The macros at the end declare a JSON codec and a binding shape for the same set
 * of types. Plan sits at the centre: it is read by itself and is embedded in the answers to
 * subscribing, retrying a payment and withdrawing. A new member has to go into both the struct and
 * its descriptor to travel as JSON.
 */
#pragma once
// The premium storage plan as the backend reports it: limits and features,
// the tiers on offer, the billing state with its offers, scheduled change
// and withdrawal window, and the answers of subscribing, previewing,
// withdrawing, retrying a payment and replacing the payment method, with the
// bodies the plan commands send. Amounts are minor units beside a currency.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::checkout {

// Serves as the member initialiser of PlanOffer and, by pointer, as the fallback in its
// descriptor, so an offer built in code and one decoded without a tier agree on "plus".
inline std::string default_plan_tier() { return "plus"; }

struct PlanFeatures {
  // Giving the plan up lists sharing as a loss only when this is true and the free tier's own flag
  // is false.
  bool save_sharing = false;
};

// free_tier builds its fallback by position, {"free", 7'000'000'000, 2, empty, empty, false}, so
// the order of these members matters: swapping two of the optional counts would still compile and
// put the 2 under another limit.
struct PlanTierLimits {
  // Matched exactly against "free" when the free tier's limits are looked up; the first such entry
  // is taken.
  std::string plan;
  // Needs 64 bits: the free tier's fallback of 7,000,000,000 bytes is already past 4,294,967,295,
  // the most an unsigned 32-bit number holds.
  std::int64_t quota_bytes = 0;
  // Empty means no limit and is shown with the "unlimited" text; a zero would be shown as 0, so
  // the two must not be mixed up.
  std::optional<std::uint32_t> max_versions;
  std::optional<std::uint32_t> retention_days;
  std::optional<std::uint32_t> max_devices;
  bool save_sharing = false;
};

struct PlanOffer {
  std::string tier = default_plan_tier();
  std::string interval;
  // Whole minor units keep the price exact: 1299 in a currency with two decimals is 12.99.
  std::int64_t unit_amount = 0;
  std::string currency;
  bool tax_inclusive = false;
  std::optional<std::uint32_t> trial_days;
};

struct ScheduledPlanChange {
  std::string tier;
  // Empty keeps the interval billed now. If the plan bills "month" and the change names only
  // "plus", schedules compares it as "plus" by "month".
  std::optional<std::string> interval;
  std::string at;
};

struct PlanWithdrawalWindow {
  std::string deadline;
  bool immediate_start = false;
  bool trial = false;
  bool pending = false;
};

struct PlanBilling {
  bool available = false;
  bool market_available = false;
  std::optional<std::string> status;
  // Names the plan in the consent question; Plan::plan stands in when this is empty. In bills an
  // empty tier equals no requested tier, so such a plan is never taken as already changed.
  std::optional<std::string> tier;
  std::optional<std::string> interval;
  bool cancel_at_period_end = false;
  // Kept as text, not parsed. The cancel question shows its first 10 characters when indexes 4 and
  // 7 hold dashes, else the whole text. When it is empty, a general phrase is used and the
  // separate line for the end date is left out.
  std::optional<std::string> current_period_end;
  std::string region;
  std::vector<PlanOffer> offers;
  // Compared with the requested selection before the billed tier and interval are, when a
  // subscription's answer was lost.
  std::optional<ScheduledPlanChange> scheduled_change;
  // Its presence alone is the signal: plan_paid takes an empty optional as paid and any text, even
  // a blank one, as still unpaid. Filling it with a placeholder would make a payment that went
  // through look as if it had not.
  std::optional<std::string> payment_state;
  std::optional<std::string> payment_failed_at;
  std::optional<std::string> grace_until;
  bool comped = false;
  std::optional<std::string> comped_until;
  std::optional<PlanWithdrawalWindow> withdrawal;
  bool immediate_start_required = false;
};

// Read afresh before the user is asked to give the plan up and when a lost payment answer is
// looked into, so both decisions rest on what the backend reports at that moment.
struct Plan {
  std::string plan;
  std::int64_t quota_bytes = 0;
  std::optional<std::uint32_t> max_versions;
  std::optional<std::uint32_t> retention_days;
  std::optional<std::uint32_t> max_devices;
  PlanFeatures features;
  // May be empty or lack a "free" entry; the losses shown to the user then come from the limits
  // built into free_tier.
  std::vector<PlanTierLimits> tiers;
  PlanBilling billing;
};

struct PlanDiscount {
  std::string code;
  // Nothing in the type ties this to amount_off, so a reader has to test each one; an empty
  // optional is not the same as a discount of zero.
  std::optional<double> percent_off;
  std::optional<std::int64_t> amount_off;
  std::optional<std::string> currency;
  std::string duration;
  std::optional<std::uint32_t> duration_in_months;
};

struct PlanCheckout {
  // Free text, not an enum. plan_changed writes "scheduled" or "changed" here when it rebuilds a
  // lost answer from the plan.
  std::string mode;
  std::optional<std::string> client_secret;
  std::optional<std::string> customer_session_client_secret;
  std::string subscription_id;
  Plan plan;
  // In a rebuilt answer this is a copy of plan.billing.scheduled_change, taken before the plan is
  // moved in. It can be set beside the mode "changed" too, when the plan bills the selection asked
  // for and a change to another one is pending.
  std::optional<ScheduledPlanChange> scheduled_change;
  std::optional<PlanDiscount> discount;
};

struct PlanPreview {
  std::string kind;
  std::string applies;
  std::optional<std::string> effective_at;
  // Applies to the amounts of the preview itself; a discount brings its own optional currency.
  std::string currency;
  std::int64_t amount_due_now = 0;
  std::int64_t proration_credit = 0;
  std::int64_t subtotal = 0;
  std::int64_t tax = 0;
  std::optional<PlanDiscount> discount;
  // Empty means the backend named no next amount, which differs from a next amount of 0.
  std::optional<std::int64_t> next_amount;
  std::optional<std::string> next_at;
  std::optional<std::uint32_t> trial_days;
  std::optional<std::string> trial_ends_at;
};

struct PaymentMethodSetup {
  std::string client_secret;
  std::string customer_session_client_secret;
};

// plan_paid builds one with the mode "paid", the plan just read and no secrets, once the billing
// shows no payment state.
struct PlanPaymentRetry {
  std::string mode;
  std::optional<std::string> client_secret;
  std::optional<std::string> customer_session_client_secret;
  Plan plan;
};

struct PlanChange {
  std::string id;
  std::string from_plan;
  std::string to_plan;
  std::string source;
  std::optional<std::string> actor;
  std::optional<std::string> reason;
  std::optional<std::string> stripe_subscription_id;
  std::string created_at;
};

// Decoded from an object with a "changes" key, not from a bare array.
struct PlanHistory {
  std::vector<PlanChange> changes;
};

struct PlanRefund {
  std::int64_t amount = 0;
  std::optional<std::string> currency;
};

struct PlanWithdrawal {
  Plan plan;
  PlanRefund refund;
};

// ---- bodies ----

struct PlanSelectionBody {
  // Filled by position in preview_plan and subscribe_plan. Tier and interval are both strings, so
  // swapping them, here or in a caller, would compile and send each under the other's key.
  std::string tier;
  std::string interval;
  std::optional<std::string> promotion_code;
  // Has three states: empty leaves the key out, while false and true are both sent. preview_plan
  // leaves it empty.
  std::optional<bool> immediate_start;
};

// Built before the consent question and posted only after the user agrees. With neither text
// given, both keys are left out.
struct CancelPlanBody {
  std::optional<std::string> feedback;
  std::optional<std::string> comment;
};

struct WithdrawPlanBody {
  // withdraw_plan sets this to true itself; the user's agreement is asked for separately, and a
  // refusal ends the command before the body is sent.
  bool confirm = true;
};

struct ConfirmPaymentMethodBody {
  std::string setup_intent_id;
};

// ---- descriptors ----

constexpr auto json_describe(json::Of<PlanFeatures>) {
  using R = PlanFeatures;
  // The tag json::Of names the record as its template argument, so argument-dependent lookup also
  // searches pq::checkout; a descriptor has to stay in its record's namespace for an unqualified
  // call to find it.
  return json::record<R>("PlanFeatures", json::required("save_sharing", &R::save_sharing));
}
constexpr auto json_describe(json::Of<PlanTierLimits>) {
  using R = PlanTierLimits;
  // Only the name and the quota must be present. A tier without max_versions keeps it empty, which
  // is shown as unlimited, and one without save_sharing counts as not having it.
  return json::record<R>(
      "PlanTierLimits", json::required("plan", &R::plan), json::required("quota_bytes", &R::quota_bytes),
      json::defaulted("max_versions", &R::max_versions), json::defaulted("retention_days", &R::retention_days),
      json::defaulted("max_devices", &R::max_devices), json::defaulted("save_sharing", &R::save_sharing));
}
constexpr auto json_describe(json::Of<PlanOffer>) {
  using R = PlanOffer;
  return json::record<R>("PlanOffer", json::defaulted("tier", &R::tier, &default_plan_tier),
                         json::required("interval", &R::interval), json::required("unit_amount", &R::unit_amount),
                         json::required("currency", &R::currency), json::defaulted("tax_inclusive", &R::tax_inclusive),
                         json::defaulted("trial_days", &R::trial_days));
}
constexpr auto json_describe(json::Of<ScheduledPlanChange>) {
  using R = ScheduledPlanChange;
  // The interval may be missing, and schedules relies on that staying an empty optional, not
  // becoming blank text, to fall back on the billed interval.
  return json::record<R>("ScheduledPlanChange", json::required("tier", &R::tier),
                         json::defaulted("interval", &R::interval), json::required("at", &R::at));
}
constexpr auto json_describe(json::Of<PlanWithdrawalWindow>) {
  using R = PlanWithdrawalWindow;
  return json::record<R>("PlanWithdrawalWindow", json::required("deadline", &R::deadline),
                         json::required("immediate_start", &R::immediate_start), json::required("trial", &R::trial),
                         json::defaulted("pending", &R::pending));
}
constexpr auto json_describe(json::Of<PlanBilling>) {
  using R = PlanBilling;
  // Only "available" must be present, so an answer with that key alone decodes: offers is then an
  // empty list and the optionals stay empty, which plan_paid reads as no payment problem. Making
  // payment_state required would break that reading.
  return json::record<R>(
      "PlanBilling", json::required("available", &R::available),
      json::defaulted("market_available", &R::market_available), json::defaulted("status", &R::status),
      json::defaulted("tier", &R::tier), json::defaulted("interval", &R::interval),
      json::defaulted("cancel_at_period_end", &R::cancel_at_period_end),
      json::defaulted("current_period_end", &R::current_period_end), json::defaulted("region", &R::region),
      json::defaulted("offers", &R::offers), json::defaulted("scheduled_change", &R::scheduled_change),
      json::defaulted("payment_state", &R::payment_state), json::defaulted("payment_failed_at", &R::payment_failed_at),
      json::defaulted("grace_until", &R::grace_until), json::defaulted("comped", &R::comped),
      json::defaulted("comped_until", &R::comped_until), json::defaulted("withdrawal", &R::withdrawal),
      json::defaulted("immediate_start_required", &R::immediate_start_required));
}
constexpr auto json_describe(json::Of<Plan>) {
  using R = Plan;
  // The commands read features and billing without testing for them, so both must be in the
  // answer; tiers may be missing because free_tier has its own fallback.
  return json::record<R>("Plan", json::required("plan", &R::plan), json::required("quota_bytes", &R::quota_bytes),
                         json::defaulted("max_versions", &R::max_versions),
                         json::defaulted("retention_days", &R::retention_days),
                         json::defaulted("max_devices", &R::max_devices), json::required("features", &R::features),
                         json::defaulted("tiers", &R::tiers), json::required("billing", &R::billing));
}
constexpr auto json_describe(json::Of<PlanDiscount>) {
  using R = PlanDiscount;
  return json::record<R>("PlanDiscount", json::required("code", &R::code),
                         json::defaulted("percent_off", &R::percent_off), json::defaulted("amount_off", &R::amount_off),
                         json::defaulted("currency", &R::currency), json::defaulted("duration", &R::duration),
                         json::defaulted("duration_in_months", &R::duration_in_months));
}
constexpr auto json_describe(json::Of<PlanCheckout>) {
  using R = PlanCheckout;
  return json::record<R>(
      "PlanCheckout", json::required("mode", &R::mode), json::defaulted("client_secret", &R::client_secret),
      json::defaulted("customer_session_client_secret", &R::customer_session_client_secret),
      json::required("subscription_id", &R::subscription_id), json::required("plan", &R::plan),
      json::defaulted("scheduled_change", &R::scheduled_change), json::defaulted("discount", &R::discount));
}
constexpr auto json_describe(json::Of<PlanPreview>) {
  using R = PlanPreview;
  // The amounts due now are required, so an answer that lacks one is not shown as a price of 0;
  // what comes later, such as the next amount or a trial's end, may be missing.
  return json::record<R>("PlanPreview", json::required("kind", &R::kind), json::required("applies", &R::applies),
                         json::defaulted("effective_at", &R::effective_at), json::required("currency", &R::currency),
                         json::required("amount_due_now", &R::amount_due_now),
                         json::required("proration_credit", &R::proration_credit),
                         json::required("subtotal", &R::subtotal), json::required("tax", &R::tax),
                         json::defaulted("discount", &R::discount), json::defaulted("next_amount", &R::next_amount),
                         json::defaulted("next_at", &R::next_at), json::defaulted("trial_days", &R::trial_days),
                         json::defaulted("trial_ends_at", &R::trial_ends_at));
}
constexpr auto json_describe(json::Of<PaymentMethodSetup>) {
  using R = PaymentMethodSetup;
  // Both secrets must be present here, unlike in PlanCheckout and PlanPaymentRetry. They have the
  // same type, so a key paired with the wrong member would compile unnoticed.
  return json::record<R>("PaymentMethodSetup", json::required("client_secret", &R::client_secret),
                         json::required("customer_session_client_secret", &R::customer_session_client_secret));
}
constexpr auto json_describe(json::Of<PlanPaymentRetry>) {
  using R = PlanPaymentRetry;
  return json::record<R>("PlanPaymentRetry", json::required("mode", &R::mode),
                         json::defaulted("client_secret", &R::client_secret),
                         json::defaulted("customer_session_client_secret", &R::customer_session_client_secret),
                         json::required("plan", &R::plan));
}
constexpr auto json_describe(json::Of<PlanChange>) {
  using R = PlanChange;
  return json::record<R>("PlanChange", json::required("id", &R::id), json::required("from_plan", &R::from_plan),
                         json::required("to_plan", &R::to_plan), json::required("source", &R::source),
                         json::defaulted("actor", &R::actor), json::defaulted("reason", &R::reason),
                         json::defaulted("stripe_subscription_id", &R::stripe_subscription_id),
                         json::required("created_at", &R::created_at));
}
constexpr auto json_describe(json::Of<PlanHistory>) {
  using R = PlanHistory;
  return json::record<R>("PlanHistory", json::required("changes", &R::changes));
}
constexpr auto json_describe(json::Of<PlanRefund>) {
  using R = PlanRefund;
  // The amount must be given but its currency may be missing, so a reader has to handle an amount
  // without one.
  return json::record<R>("PlanRefund", json::required("amount", &R::amount), json::defaulted("currency", &R::currency));
}
constexpr auto json_describe(json::Of<PlanWithdrawal>) {
  using R = PlanWithdrawal;
  return json::record<R>("PlanWithdrawal", json::required("plan", &R::plan), json::required("refund", &R::refund));
}
constexpr auto json_describe(json::Of<PlanSelectionBody>) {
  using R = PlanSelectionBody;
  // omit_if_absent leaves an empty optional's key out of the request, so the preview's body never
  // mentions immediate_start.
  return json::record<R>("PlanSelectionBody", json::required("tier", &R::tier),
                         json::required("interval", &R::interval),
                         json::defaulted("promotion_code", &R::promotion_code).omit_if_absent(),
                         json::defaulted("immediate_start", &R::immediate_start).omit_if_absent());
}
constexpr auto json_describe(json::Of<CancelPlanBody>) {
  using R = CancelPlanBody;
  return json::record<R>("CancelPlanBody", json::defaulted("feedback", &R::feedback).omit_if_absent(),
                         json::defaulted("comment", &R::comment).omit_if_absent());
}
constexpr auto json_describe(json::Of<WithdrawPlanBody>) {
  using R = WithdrawPlanBody;
  return json::record<R>("WithdrawPlanBody", json::required("confirm", &R::confirm));
}
constexpr auto json_describe(json::Of<ConfirmPaymentMethodBody>) {
  using R = ConfirmPaymentMethodBody;
  return json::record<R>("ConfirmPaymentMethodBody", json::required("setup_intent_id", &R::setup_intent_id));
}

}  // namespace pq::checkout

// These stand after the namespace is closed, hence the full names. A new record needs a line here
// and one in the shape list below, which covers the same types in the same order.
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanFeatures);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanTierLimits);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanOffer);
PQ_JSON_DECLARE_CODEC(pq::checkout::ScheduledPlanChange);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanWithdrawalWindow);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanBilling);
PQ_JSON_DECLARE_CODEC(pq::checkout::Plan);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanDiscount);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanCheckout);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanPreview);
PQ_JSON_DECLARE_CODEC(pq::checkout::PaymentMethodSetup);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanPaymentRetry);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanChange);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanHistory);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanRefund);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanWithdrawal);
PQ_JSON_DECLARE_CODEC(pq::checkout::PlanSelectionBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::CancelPlanBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::WithdrawPlanBody);
PQ_JSON_DECLARE_CODEC(pq::checkout::ConfirmPaymentMethodBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanFeatures);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanTierLimits);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanOffer);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ScheduledPlanChange);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanWithdrawalWindow);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanBilling);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::Plan);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanDiscount);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanCheckout);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanPreview);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PaymentMethodSetup);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanPaymentRetry);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanChange);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanHistory);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanRefund);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanWithdrawal);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::PlanSelectionBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::CancelPlanBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::WithdrawPlanBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::ConfirmPaymentMethodBody);
