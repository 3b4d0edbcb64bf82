#include "checkout/plan_commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "account_crypto/payload_view.hpp"

namespace pq::checkout::detail {

// ---- the premium plan ----

rt::Task<api::ApiResult<Plan>> get_plan(Features f) { return api::authorized_get<Plan>(f->session, "/plan"); }

rt::Task<api::ApiResult<PlanHistory>> plan_history(Features f) {
  return api::authorized_get<PlanHistory>(f->session, "/plan/history");
}

rt::Task<api::ApiResult<PlanPreview>> preview_plan(Features f, std::string tier, std::string interval,
                                                   OptionalText promotion_code) {
  const PlanSelectionBody body{std::move(tier), std::move(interval), std::move(promotion_code), std::nullopt};
  return api::authorized_post<PlanPreview>(f->session, "/plan/preview", body);
}

namespace {

// A subscription whose answer was lost was made when the plan now bills the
// tier and interval asked for (the backend refuses the plan already held),
// or when that change is scheduled for the period's end (a move down): then
// it answers as the backend did, "scheduled", and is never sent again.
bool bills(const Plan& plan, const std::string& tier, const std::string& interval) {
  return plan.billing.tier == tier && plan.billing.interval == interval;
}

bool schedules(const Plan& plan, const std::string& tier, const std::string& interval) {
  const auto& change = plan.billing.scheduled_change;
  // A change that names no interval keeps the current one.
  return change && change->tier == tier && change->interval.value_or(plan.billing.interval.value_or("")) == interval;
}

}  // namespace

rt::Task<Finding<PlanCheckout>> plan_changed(Features f, std::string tier, std::string interval) {
  PQ_CO_TRY(auto now, co_await api::authorized_get<Plan>(f->session, "/plan"));
  PlanCheckout made;
  if (schedules(now, tier, interval))
    made.mode = "scheduled";
  else if (bills(now, tier, interval))
    made.mode = "changed";
  else
    co_return std::optional<PlanCheckout>();
  made.scheduled_change = now.billing.scheduled_change;
  made.plan = std::move(now);
  co_return std::optional<PlanCheckout>(std::move(made));
}

rt::Task<api::ApiResult<PlanCheckout>> subscribe_plan(Features f, Guard guard, std::string tier, std::string interval,
                                                      OptionalText promotion_code, OptionalBool immediate_start) {
  PlanSelectionBody body{tier, interval, std::move(promotion_code), immediate_start};
  FindOut<PlanCheckout> find_out = [f, tier, interval]() { return plan_changed(f, tier, interval); };
  const std::string account = f->session.account_id().value_or("");
  json::Value params{json::Object{}};
  params["tier"] = json::Value(tier);
  params["interval"] = json::Value(interval);
  auto task = pay<PlanCheckout>(f, guard, "plan:" + account, "subscribe_plan", "/plan/subscribe", std::move(body),
                                std::move(find_out), note_of("subscribe_plan", std::move(params)));
  co_return co_await std::move(task);
}

// The plan's actions without a body: a POST with no body at all.
rt::Task<api::ApiResult<Plan>> resume_plan(Features f) {
  return api::authorized_post<Plan>(f->session, "/plan/resume");
}

namespace {

// ---- giving a paid plan up, with the user's native consent ----

// A tier as the plan page names it.
std::string tier_label(std::string_view tier) {
  if (tier == "free") return "Free";
  if (tier == "plus") return "Plus";
  if (tier == "pro") return "Pro";
  return account_crypto::displayable_text(tier);
}

// The plan the account goes back to: the free tier's limits as the plan
// names them, else the plan page's defaults.
PlanTierLimits free_tier(const Plan& plan) {
  for (const PlanTierLimits& t : plan.tiers)
    if (t.plan == "free") return t;
  return PlanTierLimits{"free", 7'000'000'000, 2, std::nullopt, std::nullopt, false};
}

std::string versions_text(const std::optional<std::uint32_t>& versions, const ChangeTexts& t) {
  return versions ? std::to_string(*versions) : std::string(t.unlimited);
}

// A date-time of the backend shown by its date.
std::string date_part(std::string_view at) {
  return at.size() >= 10 && at[4] == '-' && at[7] == '-' ? std::string(at.substr(0, 10)) : std::string(at);
}

// What the move back to the free tier loses, one line each (the current
// value, then the free tier's).
std::vector<platform::ConfirmDetail> lost_lines(const Plan& plan, const ChangeTexts& t) {
  const PlanTierLimits free = free_tier(plan);
  std::vector<platform::ConfirmDetail> out;
  out.push_back({std::string(t.storage), storage_text(plan.quota_bytes) + " \u2192 " + storage_text(free.quota_bytes)});
  out.push_back({std::string(t.versions),
                 versions_text(plan.max_versions, t) + " \u2192 " + versions_text(free.max_versions, t)});
  if (plan.features.save_sharing && !free.save_sharing)
    out.push_back({std::string(t.sharing), std::string(t.yes) + " \u2192 " + std::string(t.no)});
  return out;
}

// Asks the user, natively, before the plan read just now is given up: by
// cancelling at the period's end, or (withdrawing) at once. A plan read that
// fails sends nothing.
rt::Task<api::ApiStatus> consent_to_give_up(Features f, Changes changes, bool at_once) {
  PQ_CO_TRY(auto now, co_await api::authorized_get<Plan>(f->session, "/plan"));
  const ChangeTexts& t = change_texts(f->session.backend().ui_locale());
  const std::string name = tier_label(now.billing.tier.value_or(now.plan));
  const std::string free = tier_label("free");
  const std::string until =
      now.billing.current_period_end ? date_part(*now.billing.current_period_end) : std::string(t.period_end);
  ChangeQuestion question;
  if (at_once) {
    question.title = fmt::format(fmt::runtime(t.withdraw_title), name);
    question.message = fmt::format(fmt::runtime(t.withdraw_message), name, free);
    question.confirm_label = std::string(t.withdraw_confirm);
  } else {
    question.title = fmt::format(fmt::runtime(t.cancel_plan_title), name);
    question.message = fmt::format(fmt::runtime(t.cancel_plan_message), name, until, free);
    question.confirm_label = fmt::format(fmt::runtime(t.cancel_plan_confirm), name);
  }
  question.details = lost_lines(now, t);
  if (!at_once && now.billing.current_period_end)
    question.details.insert(question.details.begin(), {std::string(t.until), until});
  question.cancel_label = fmt::format(fmt::runtime(t.keep), name);
  auto asked = changes->confirm(std::move(question));
  Status given = co_await std::move(asked);
  if (!given.ok()) co_return make_err(api::Error::local(std::move(given).error()));
  co_return api::ApiStatus{};
}

}  // namespace

rt::Task<api::ApiResult<Plan>> cancel_plan(Features f, Changes changes, OptionalText feedback, OptionalText comment) {
  const CancelPlanBody body{std::move(feedback), std::move(comment)};
  PQ_CO_TRY_STATUS(co_await consent_to_give_up(f, changes, false));
  co_return co_await api::authorized_post<Plan>(f->session, "/plan/cancel", body);
}

rt::Task<api::ApiResult<PlanWithdrawal>> withdraw_plan(Features f, Changes changes) {
  const WithdrawPlanBody body{true};
  PQ_CO_TRY_STATUS(co_await consent_to_give_up(f, changes, true));
  co_return co_await api::authorized_post<PlanWithdrawal>(f->session, "/plan/withdraw", body);
}

rt::Task<api::ApiResult<Plan>> cancel_scheduled_change(Features f) {
  return api::authorized_post<Plan>(f->session, "/plan/schedule/cancel");
}

rt::Task<api::ApiResult<PaymentMethodSetup>> start_payment_method_update(Features f) {
  return api::authorized_post<PaymentMethodSetup>(f->session, "/plan/payment-method");
}

rt::Task<api::ApiResult<Plan>> confirm_payment_method_update(Features f, std::string setup_intent_id) {
  const ConfirmPaymentMethodBody body{std::move(setup_intent_id)};
  return api::authorized_post<Plan>(f->session, "/plan/payment-method/confirm", body);
}

// A retried plan payment whose answer was lost went through when the plan
// no longer shows a payment problem; while it does, it was not carried out
// (the plan's one unpaid invoice is charged at most once however often it
// is retried).
rt::Task<Finding<PlanPaymentRetry>> plan_paid(Features f) {
  PQ_CO_TRY(auto now, co_await api::authorized_get<Plan>(f->session, "/plan"));
  if (now.billing.payment_state) co_return std::optional<PlanPaymentRetry>();
  PlanPaymentRetry paid;
  paid.mode = "paid";
  paid.plan = std::move(now);
  co_return std::optional<PlanPaymentRetry>(std::move(paid));
}

// One plan payment at a time per account, subscriptions and retries alike.
rt::Task<api::ApiResult<PlanPaymentRetry>> retry_plan_payment(Features f, Guard guard) {
  const std::string account = f->session.account_id().value_or("");
  std::function<rt::Task<api::ApiResult<PlanPaymentRetry>>()> send = [f]() {
    return api::authorized_post<PlanPaymentRetry>(f->session, "/plan/retry-payment");
  };
  FindOut<PlanPaymentRetry> find_out = [f]() { return plan_paid(f); };
  auto task = guard->pay_once<PlanPaymentRetry>("plan:" + account, "retry_plan_payment", std::string(kPaymentBusy),
                                                std::move(send), std::move(find_out), {},
                                                note_of("retry_plan_payment", json::Value(json::Object{})));
  co_return co_await std::move(task);
}

}  // namespace pq::checkout::detail
