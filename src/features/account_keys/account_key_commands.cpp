#include "account_keys/account_key_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "account_crypto/commands.hpp"
#include "account_crypto/key_store.hpp"
#include "account_keys/key_command_line.hpp"
#include "account_keys/records.hpp"
#include "account_keys/signing_consent.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "ownership_log/payload.hpp"
#include "runtime/runtime.hpp"
#include "store/records.hpp"

namespace pq::account_keys {

using namespace ipc;

namespace {

namespace ac = account_crypto;
using Features = std::shared_ptr<api::FeatureContext>;
using Keys = std::shared_ptr<ac::AccountKeys>;

// The key commands run one at a time, in the order they came, on the
// blocking pool (the program's managed KeyCommandLine): they keep the order
// and exclusivity they would have on the main thread without holding it.
ipc::CommandTable::Offload serial_blocking_pool() {
  return ipc::CommandTable::offload_on<KeyCommandLine>(
      [](KeyCommandLine& line, fw::Invoke& invoke, std::function<void()> job) {
        line.post(invoke.message.app->runtime().blocking_pool(), std::move(job));
      });
}

Status bind_enrolled_key(Features features, Keys keys, const std::string& key_id, const std::string& key_type,
                         const std::string& trust_level, const std::string& public_key_fpr_hex,
                         const std::string& public_key_spki_hex) {
  return ac::bind_enrolled_account_key(*keys, features->session.account_id(), key_id, key_type, trust_level,
                                       public_key_fpr_hex, public_key_spki_hex);
}

Result<ac::LocalAccountKeyInfo> local_key_info(Features features, Keys keys) {
  return ac::get_local_account_key_info(*keys, features->session.account_id());
}

Result<ac::AccountKeyPublic> ephemeral_key(Features features, Keys keys) {
  return ac::create_ephemeral_account_key(*keys, features->session.account_id());
}

Result<ac::RecoveryPhrase> recovery_phrase(Features features, Keys keys) {
  return ac::generate_recovery_phrase(*keys, features->session.account_id());
}

Result<ac::AccountKeyPublic> confirm_phrase(Features features, Keys keys,
                                            const std::vector<ac::RecoveryChallengeWord>& answers) {
  return ac::confirm_recovery_phrase(*keys, features->session.account_id(), answers);
}

Result<std::string> device_id(Features features, Keys keys) {
  return ac::get_device_id(*keys, features->session.account_id());
}

// ---- the asynchronous commands ----
// Coroutine parameters are by value: the dispatcher's arguments are gone
// once the first await suspends. Lambdas handed to spawn_blocking capture
// pointers only (the compiler mishandles other captures in a co_await).

using Consent = std::shared_ptr<SigningConsent>;

// Runs *job on the blocking pool; `job` lives in the awaiting caller.
template <class F>
auto on_blocking_pool(F* job) -> rt::Task<std::invoke_result_t<F&>> {
  try {
    co_return co_await rt::spawn_blocking([job] { return (*job)(); });
  } catch (const std::exception& e) {
    co_return make_err(std::string("The background task failed: ") + e.what());
  } catch (...) {
    co_return make_err(std::string("The background task failed"));
  }
}

rt::Task<Result<ac::AccountKeyPublic>> create_software_key(Features f, Keys keys, std::string pin) {
  PQ_CO_TRY(const std::string account, ac::current_account_id(f->session.account_id()));
  auto job = [&]() -> Result<ac::AccountKeyPublic> {
    auto made = keys->create_software_key(account, pin);
    if (!made.ok()) return make_err(made.error().display());
    return std::move(*made);
  };
  co_return co_await on_blocking_pool(&job);
}

rt::Task<api::ApiResult<ListAccountKeysResponse>> list_keys(Features f) {
  return api::authorized_get<ListAccountKeysResponse>(f->session, "/account/keys");
}

rt::Task<api::ApiResult<AccountKeyOtpResponse>> send_otp(Features f) {
  return api::authorized_post<AccountKeyOtpResponse>(f->session, "/account/keys/otp");
}

rt::Task<api::ApiResult<PrepareAccountKeyResponse>> prepare_key(Features f, PrepareAccountKeyBody body) {
  return api::authorized_post<PrepareAccountKeyResponse>(f->session, "/account/keys/prepare", body);
}

// After the backend enrolled the key, this device ties it to its local key:
// an ephemeral key takes the server's id, the recovery key held in memory is
// dropped, a software key's stored metadata is updated. A binding that does
// not take (no ephemeral key held) is not reported.
rt::Task<api::ApiResult<EnrolledAccountKeyResponse>> enroll_key(Features f, Keys keys, EnrollAccountKeyBody body) {
  PQ_CO_TRY(auto enrolled,
            co_await api::authorized_post<EnrolledAccountKeyResponse>(f->session, "/account/keys", body));
  PQ_CO_TRY(const std::string account, ac::current_account_id(f->session.account_id()));
  const AccountKeyRow& key = enrolled.key;
  auto bind = [&]() -> Result<bool> {
    return keys
        ->bind_enrolled_key(account, key.id, key.key_type, key.trust_level, key.public_key_fpr,
                            body.public_key_spki_hex)
        .ok();
  };
  (void)co_await on_blocking_pool(&bind);
  co_return enrolled;
}

rt::Task<api::ApiResult<PrepareAccountKeyResponse>> prepare_revoke(Features f, std::string key_id,
                                                                   std::string revoked_by_key_id, std::string reason) {
  PQ_REQUEST_TRY(auto path, api::api_path("/account/keys/{}/prepare-revoke", key_id));
  const PrepareRevokeBody body{std::move(revoked_by_key_id), std::move(reason)};
  return api::authorized_post<PrepareAccountKeyResponse>(f->session, std::move(path), body);
}

rt::Task<api::ApiResult<RevokeAccountKeyResponse>> revoke_key(Features f, std::string key_id,
                                                              RevokeAccountKeyBody body) {
  PQ_REQUEST_TRY(auto path, api::api_path("/account/keys/{}", key_id));
  return api::authorized_delete_with_body<RevokeAccountKeyResponse>(f->session, std::move(path), body);
}

// Nothing is signed before the user said "Sign" to the payload's own
// description; a payload that does not decode fails as signing it would,
// and an acquisition no open purchase prepared is refused, both without a
// dialog. A refusal counts no PIN attempt. A prepared payload signed here
// counts toward paying its purchase.
rt::Task<Result<ac::SignOwnershipResult>> sign_payload(Features f, Keys keys, Consent consent, std::string payload_hex,
                                                       std::string key_id, std::optional<std::string> pin) {
  PQ_CO_TRY(const std::string account, ac::current_account_id(f->session.account_id()));
  PQ_CO_TRY(auto view, ac::decode_ownership_payload(payload_hex));
  auto bytes = ownership_log::decode_payload_hex(payload_hex);
  if (!bytes.ok()) co_return make_err(bytes.error());
  PQ_CO_TRY(auto admitted, consent->admit(bytes.value(), view.display, f->session.backend().ui_locale()));
  PQ_CO_TRY_STATUS(co_await consent->confirm(std::move(admitted.description)));
  auto job = [&]() -> Result<ac::SignOwnershipResult> {
    std::optional<std::string_view> given;
    if (pin) given = *pin;
    auto signed_ = keys->sign_with_account_key(account, payload_hex, key_id, given);
    if (!signed_.ok()) return make_err(signed_.error().display());
    return std::move(*signed_);
  };
  auto made = co_await on_blocking_pool(&job);
  if (made.ok() && admitted.ticket) consent->signed_one(*admitted.ticket);
  co_return made;
}

rt::Task<api::ApiResult<store::StatusResponse>> attach_signatures(Features f, AttachOwnershipSignaturesBody body) {
  return api::authorized_post<store::StatusResponse>(f->session, "/store/attach-signatures", body);
}

// ---- the account profile ----

rt::Task<api::ApiResult<AccountProfile>> get_profile(Features f) {
  return api::authorized_get<AccountProfile>(f->session, "/account/profile");
}

rt::Task<api::ApiResult<AccountProfile>> update_profile(Features f, std::optional<std::string> country,
                                                        std::optional<std::string> birthdate) {
  const UpdateAccountProfileBody body{std::move(country), std::move(birthdate)};
  return api::authorized_put<AccountProfile>(f->session, "/account/profile", body);
}

rt::Task<api::ApiResult<AccountProfile>> request_consent(Features f, std::string purpose, std::string parent_email,
                                                         bool minor_consented) {
  const ParentalConsentRequestBody body{std::move(purpose), std::move(parent_email), minor_consented};
  return api::authorized_post<AccountProfile>(f->session, "/account/parental-consent", body);
}

}  // namespace

void register_account_key_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<ac::AccountKeys> keys{"keys"};
  const auto pool = serial_blocking_pool();

  table.add_sync(
      "decode_ownership_payload",
      [](const std::string& payload_hex) { return ac::decode_ownership_payload(payload_hex); },
      Arg<std::string>{"payload_hex"});
  table.add_sync_offloaded("bind_enrolled_account_key", pool, &bind_enrolled_key, features, keys,
                           Arg<std::string>{"key_id"}, Arg<std::string>{"key_type"}, Arg<std::string>{"trust_level"},
                           Arg<std::string>{"public_key_fpr_hex"}, Arg<std::string>{"public_key_spki_hex"});
  table.add_sync_offloaded("get_local_account_key_info", pool, &local_key_info, features, keys);
  table.add_sync_offloaded("create_ephemeral_account_key", pool, &ephemeral_key, features, keys);
  table.add_sync_offloaded("generate_recovery_phrase", pool, &recovery_phrase, features, keys);
  table.add_sync_offloaded("confirm_recovery_phrase", pool, &confirm_phrase, features, keys,
                           Arg<std::vector<ac::RecoveryChallengeWord>>{"answers"});
  table.add_sync_offloaded("get_device_id", pool, &device_id, features, keys);

  const SharedState<SigningConsent> consent{"consent"};
  const Arg<std::string> key_id{"key_id"};
  table.add_async("create_software_account_key", &create_software_key, features, keys, Arg<std::string>{"pin"});
  table.add_async("list_account_keys", &list_keys, features);
  table.add_async("send_account_key_otp", &send_otp, features);
  table.add_async("prepare_account_key", &prepare_key, features, Arg<PrepareAccountKeyBody>{"body"});
  table.add_async("enroll_account_key", &enroll_key, features, keys, Arg<EnrollAccountKeyBody>{"body"});
  table.add_async("prepare_revoke_payload", &prepare_revoke, features, key_id, Arg<std::string>{"revoked_by_key_id"},
                  Arg<std::string>{"reason"});
  table.add_async("revoke_account_key", &revoke_key, features, key_id, Arg<RevokeAccountKeyBody>{"body"});
  table
      .add_async("sign_ownership_payload", &sign_payload, features, keys, consent, Arg<std::string>{"payload_hex"},
                 key_id, Arg<std::optional<std::string>>{"pin"})
      .doc(
          " Sign a canonical ownership payload. `key_id` is the enrolled key UUID, or\n"
          " `pending` / `software` / `ephemeral` before enrolment.");
  table.add_async("attach_ownership_signatures", &attach_signatures, features,
                  Arg<AttachOwnershipSignaturesBody>{"body"});

  table.add_async("get_account_profile", &get_profile, features);
  table.add_async("update_account_profile", &update_profile, features, Arg<std::optional<std::string>>{"country"},
                  Arg<std::optional<std::string>>{"birthdate"});
  table.add_async("request_parental_consent", &request_consent, features, Arg<std::string>{"purpose"},
                  Arg<std::string>{"parent_email"}, Arg<bool>{"minor_consented"});
}

}  // namespace pq::account_keys
