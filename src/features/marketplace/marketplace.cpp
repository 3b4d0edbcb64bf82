/*
 * Builds the query path of the listing page and runs the resale flow in a fixed order: find the
 * account and its key id, let the backend prepare a payload, check that payload, ask for consent,
 * sign, submit. A failure at any step ends the flow, except in the lookup of the game's name. Key
 * work runs on the blocking pool through lambdas that borrow locals of the suspended coroutine.
 */
#include "marketplace/marketplace.hpp"

#include <exception>
#include <utility>

#include "account_crypto/commands.hpp"
#include "api/path.hpp"
#include "core/encoding.hpp"
#include "core/try.hpp"
#include "json/value.hpp"
#include "marketplace/records.hpp"
#include "ownership_log/payload.hpp"
#include "records/game.hpp"
#include "runtime/runtime.hpp"
#include "store/request.hpp"

namespace pq::api {

// Sends the prepare answer through read_prepare_sell. The specialization has to stand before
// list_game, whose authorized_post<PrepareSellResponse> would otherwise be compiled without it.
template <>
struct AnswerReader<marketplace::PrepareSellResponse> {
  static Result<marketplace::PrepareSellResponse> read(std::string_view json_text) {
    return marketplace::read_prepare_sell(json_text);
  }
};

}  // namespace pq::api

namespace pq::marketplace {

// Filters are tested for presence, not content, so a present but empty search still adds
// "&search=". Page 2, limit 10, search "chess" and kind "all" give
// "/store/marketplace?page=2&limit=10&search=chess".
std::string marketplace_path(const MarketplaceQuery& q) {
  std::string path = "/store/marketplace?page=" + std::to_string(q.page) + "&limit=" + std::to_string(q.limit);
  if (q.tags) path += "&tags=" + percent_encode_query(*q.tags);
  if (q.price_min) path += "&priceMin=" + store::plain_decimal(*q.price_min);
  if (q.price_max) path += "&priceMax=" + store::plain_decimal(*q.price_max);
  if (q.search) path += "&search=" + percent_encode_query(*q.search);
  if (q.sort_by) path += "&sortBy=" + percent_encode_query(*q.sort_by);
  if (q.kind && *q.kind != "all") path += "&kind=" + percent_encode_query(*q.kind);
  return path;
}

namespace {

// Signs on the blocking pool (opening the software key derives a key from
// the PIN); `job` lives in the awaiting caller.
template <class F>
auto on_blocking_pool(F* job) -> rt::Task<std::invoke_result_t<F&>> {
  // An exception from the job becomes an error result, so callers handle one kind of failure. F
  // must therefore return a Result, because the catch branches return make_err in its place.
  try {
    co_return co_await rt::spawn_blocking([job] { return (*job)(); });
  } catch (const std::exception& e) {
    co_return make_err(std::string("The background task failed: ") + e.what());
  } catch (...) {
    co_return make_err(std::string("The background task failed"));
  }
}

}  // namespace

rt::Task<api::ApiStatus> list_game(api::FeatureContext& context, account_crypto::AccountKeys& keys,
                                   account_keys::SigningConsent& consent, std::string asset_id, std::string pin) {
  PQ_CO_TRY(const std::string account, account_crypto::current_account_id(context.session.account_id()));
  std::optional<std::string> key_id;
  // The id travels through the captured key_id; the bool is there only because on_blocking_pool
  // needs a Result to return.
  auto status = [&]() -> Result<bool> {
    key_id = keys.account_key_status(account).key_id;
    return true;
  };
  PQ_CO_TRY(auto read, co_await on_blocking_pool(&status));
  (void)read;
  // Stops before the first backend request, so no listing is prepared that this device could not
  // sign.
  if (!key_id) co_return make_err(api::Error::local("No enrolled account key to sign a listing"));

  PQ_CO_TRY(auto prepare_path, api::api_path("/marketplace/listings/{}/prepare-sell", asset_id));
  const PrepareSellBody prepare_body{*key_id};
  PQ_CO_TRY(auto prepared,
            co_await api::authorized_post<PrepareSellResponse>(context.session, std::move(prepare_path), prepare_body));

  // What is shown and signed is what the payload says, not the backend's
  // own `display`; only a resale order may be signed here.
  PQ_CO_TRY(auto view, account_crypto::decode_ownership_payload(prepared.payload_hex));
  if (view.event_type != "resale_order") co_return make_err(api::Error::local(std::string(kNotAResaleOrder)));
  std::optional<ownership_log::ResaleOrderBody> resale;
  // A payload that fails to decode or parse leaves `resale` empty and ends in the same refusal as
  // a body of another type.
  if (auto bytes = ownership_log::decode_payload_hex(prepared.payload_hex); bytes.ok())
    if (auto parsed = ownership_log::parse_ownership_payload(bytes.value()); parsed.ok())
      if (const auto* body = std::get_if<ownership_log::ResaleOrderBody>(&parsed.value().body)) resale = *body;
  if (!resale) co_return make_err(api::Error::local(std::string(kNotAResaleOrder)));
  // The game is named as the backend names the account's games; a name that
  // cannot be read leaves the line out, never the dialog.
  std::optional<std::string> name;
  auto names = co_await api::authorized_get<std::vector<records::GameName>>(context.session, "/library/me/names");
  if (names.ok())
    for (const auto& n : *names)
      if (n.game.id.to_string() == asset_id || n.id.to_string() == asset_id) name = n.game.title;
  // Consent has to come before the signing job is started; a refusal returns here with the key
  // unused.
  PQ_CO_TRY_STATUS(co_await consent.confirm(
      account_keys::describe_resale(*resale, name ? &*name : nullptr, context.session.backend().ui_locale())));

  // Captures by reference are valid because this coroutine stays suspended, with its frame alive,
  // until the job ends. It signs the same payload_hex that was checked and described above.
  auto sign = [&]() -> Result<account_crypto::SignOwnershipResult> {
    auto signed_ = keys.sign_with_account_key(account, prepared.payload_hex, *key_id, std::string_view(pin));
    if (!signed_.ok()) return make_err(signed_.error().display());
    return std::move(*signed_);
  };
  PQ_CO_TRY(auto signature, co_await on_blocking_pool(&sign));

  PQ_CO_TRY(auto submit_path, api::api_path("/marketplace/listings/{}/submit-maker-sig", prepared.listing_id));
  const SubmitMakerSigBody submit_body{prepared.payload_id, signature.signature_hex};
  // The answer's content is dropped; only success or failure of the request counts.
  PQ_CO_TRY_STATUS(co_await api::authorized_post<json::Value>(context.session, std::move(submit_path), submit_body));
  co_return api::ApiStatus{};
}

}  // namespace pq::marketplace
