#include "checkout/code_commands.hpp"

#include <memory>
#include <optional>

#include "core/clock.hpp"
#include "core/time.hpp"

namespace pq::checkout::detail {

// ---- product keys ----

rt::Task<api::ApiResult<ActivationPreview>> preview_activation(Features f, std::string code) {
  const ActivationCodeBody body{std::move(code)};
  return api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
}

namespace {

// A key whose activation answer was lost: previewed just before, it was
// used when a preview now refuses it (a key that previews still is unused).
struct KeyBefore {
  std::optional<ActivationPreview> preview;
};

// Read first or send nothing: a key that does not preview now is refused as
// the preview refuses it (its activation would be), and a hold without the
// preview could never be found out.
rt::Task<api::ApiStatus> preview_key(Features f, std::string code, std::shared_ptr<KeyBefore> before) {
  const ActivationCodeBody body{std::move(code)};
  auto read = co_await api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
  if (!read.ok()) co_return make_err(std::move(read).error());
  before->preview = std::move(read).value();
  co_return api::ApiStatus{};
}

rt::Task<Finding<ActivationResult>> key_used(Features f, std::string code, std::shared_ptr<const KeyBefore> before) {
  if (!before->preview) co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
  const ActivationCodeBody body{std::move(code)};
  auto now = co_await api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
  if (now.ok()) co_return std::optional<ActivationResult>();
  if (now.error().kind() != api::ErrorKind::Http || now.error().status() >= 500)
    co_return make_err(std::move(now).error());
  ActivationResult used;
  used.asset_kind = before->preview->asset_kind;
  used.asset_id = before->preview->asset_id;
  used.title = before->preview->title;
  used.activated_at = format_rfc3339(SystemClock::instance().now_utc());
  co_return std::optional<ActivationResult>(std::move(used));
}

}  // namespace

rt::Task<api::ApiResult<ActivationResult>> activate_code(Features f, Guard guard, std::string code,
                                                         bool accept_no_resale) {
  ActivateCodeBody body{code, accept_no_resale};
  auto before = std::make_shared<KeyBefore>();
  const std::string key = "key:" + code;
  // A hold an earlier run left for this key: its preview before then is
  // what the reads compare with (only this call, which has the key, asks).
  if (std::optional<json::Value> held = guard->held_params(key)) {
    auto preview = json::from_value<ActivationPreview>(*held);
    if (preview.ok()) before->preview = std::move(preview).value();
  }
  FindOut<ActivationResult> find_out = [f, code, before]() { return key_used(f, code, before); };
  Before read_before = [f, code, before]() { return preview_key(f, code, before); };
  // The key itself stays off the disk: its preview before is kept.
  Note note = [before]() -> std::optional<api::HeldNote> {
    json::Value params;
    if (before->preview) params = json::build_value(*before->preview);
    return api::HeldNote{"activate_code", std::move(params)};
  };
  auto task = pay<ActivationResult>(f, guard, key, "activate_code", "/keys/activate", std::move(body),
                                    std::move(find_out), std::move(note), std::move(read_before));
  co_return co_await std::move(task);
}

// ---- promo codes and the supported creator ----

rt::Task<api::ApiResult<SupportedCreatorResponse>> get_creator(Features f) {
  return api::authorized_get<SupportedCreatorResponse>(f->session, "/account/creator");
}

rt::Task<api::ApiResult<SupportedCreatorResponse>> set_creator(Features f, std::string code) {
  const PromoCodeBody body{std::move(code)};
  return api::authorized_put<SupportedCreatorResponse>(f->session, "/account/creator", body);
}

rt::Task<api::ApiResult<SupportedCreatorResponse>> clear_creator(Features f) {
  return api::authorized_delete<SupportedCreatorResponse>(f->session, "/account/creator");
}

rt::Task<api::ApiResult<FreePlanGrant>> preview_promo(Features f, std::string code) {
  const PromoCodeBody body{std::move(code)};
  return api::authorized_post<FreePlanGrant>(f->session, "/promo/preview", body);
}

rt::Task<api::ApiResult<PromoRedeemResult>> redeem_promo(Features f, std::string code) {
  const PromoCodeBody body{std::move(code)};
  return api::authorized_post<PromoRedeemResult>(f->session, "/promo/redeem", body);
}

}  // namespace pq::checkout::detail
