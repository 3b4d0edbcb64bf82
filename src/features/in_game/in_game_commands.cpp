#include "in_game/in_game_commands.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "account_crypto/payload_view.hpp"
#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/in_flight.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "checkout/change_consent.hpp"
#include "core/result.hpp"
#include "core/try.hpp"
#include "in_game/devices.hpp"
#include "in_game/hardware.hpp"
#include "in_game/records.hpp"
#include "ipc/dispatcher.hpp"
#include "json/value.hpp"

namespace pq::in_game {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Guard = std::shared_ptr<api::InFlightGuard>;
using Changes = std::shared_ptr<checkout::ChangeConsent>;
using OptionalText = std::optional<std::string>;

constexpr std::string_view kPurchaseBusy = "This purchase is already being processed.";
constexpr std::string_view kMembershipBusy = "A membership change for this game is already being processed.";
constexpr std::string_view kPaidMembership =
    "Not changed: a paid membership is taken out through the card form (subscribe), never switched to directly.";

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends. Tasks are made before they are awaited.

// ---- the in-game store ----

rt::Task<api::ApiResult<InGameStoreCatalog>> get_store(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/store/game/{}/in-game", game_id));
  return api::authorized_get<InGameStoreCatalog>(f->session, std::move(path));
}

rt::Task<api::ApiResult<std::vector<InGamePurchaseHistoryEntry>>> get_history(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/store/game/{}/in-game/history", game_id));
  return api::authorized_get<std::vector<InGamePurchaseHistoryEntry>>(f->session, std::move(path));
}

template <class T>
using Finding = api::InFlightGuard::Finding<T>;

// A purchase whose answer was lost was made when the store now shows what
// it bought as owned (the backend refuses to sell it twice): its history's
// latest entry of that kind is the purchase.
bool owns(const InGameStoreCatalog& store, const InGameBuyBody& body) {
  if (body.kind == "item")
    return std::any_of(store.items.begin(), store.items.end(),
                       [&](const InGameItem& i) { return body.id == i.id && i.owned; });
  if (body.kind == "featured") return store.featured && store.featured->owned;
  if (body.kind == "pass") return store.pass && store.pass->premium_owned;
  return false;
}

rt::Task<Finding<InGameBuyResponse>> bought(Features f, std::string game_id, InGameBuyBody body) {
  PQ_CO_TRY(auto store_path, api::api_path("/store/game/{}/in-game", game_id));
  PQ_CO_TRY(auto store, co_await api::authorized_get<InGameStoreCatalog>(f->session, store_path));
  if (!owns(store, body)) {
    // Something the store does not know is not found out this way.
    if (body.kind != "item" && body.kind != "featured" && body.kind != "pass")
      co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
    co_return std::optional<InGameBuyResponse>();
  }
  PQ_CO_TRY(auto history_path, api::api_path("/store/game/{}/in-game/history", game_id));
  PQ_CO_TRY(auto history,
            co_await api::authorized_get<std::vector<InGamePurchaseHistoryEntry>>(f->session, history_path));
  auto entry = std::find_if(history.begin(), history.end(),
                            [&](const InGamePurchaseHistoryEntry& e) { return e.kind == body.kind; });
  InGameBuyResponse out;
  out.balance = store.soft_currency.balance;
  if (entry != history.end()) {
    out.purchase_id = entry->id;
    out.soft_amount = entry->soft_amount;
  }
  if (body.kind == "item") out.item_id = body.id;
  if (body.kind == "featured") out.featured_id = store.featured->id ? store.featured->id : body.id;
  if (body.kind == "pass") out.pass_id = store.pass->id ? store.pass->id : body.id;
  co_return std::optional<InGameBuyResponse>(std::move(out));
}

// One purchase per game, kind and item at a time: a second click while the
// first is on its way gets the first one's answer.
rt::Task<api::ApiResult<InGameBuyResponse>> buy_soft(Features f, Guard guard, std::string game_id, std::string kind,
                                                     OptionalText id) {
  PQ_CO_TRY(auto path, api::api_path("/store/game/{}/in-game/buy", game_id));
  InGameBuyBody body{std::move(kind), std::move(id)};
  std::string key = "in_game_buy:" + game_id + ":" + body.kind + ":" + body.id.value_or("");
  std::string call = "buy_in_game_soft " + path + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<InGameBuyResponse>>()> send = [f, path, body]() {
    return api::authorized_post<InGameBuyResponse>(f->session, path, body);
  };
  std::function<rt::Task<Finding<InGameBuyResponse>>()> find_out = [f, game_id, body]() {
    return bought(f, game_id, body);
  };
  json::Value params{json::Object{}};
  params["game_id"] = json::Value(game_id);
  params["kind"] = json::Value(body.kind);
  if (body.id) params["id"] = json::Value(*body.id);
  std::function<std::optional<api::HeldNote>()> note = [params]() -> std::optional<api::HeldNote> {
    return api::HeldNote{"buy_in_game_soft", params};
  };
  auto task = guard->pay_once<InGameBuyResponse>(std::move(key), std::move(call), std::string(kPurchaseBusy),
                                                 std::move(send), std::move(find_out), {}, std::move(note));
  co_return co_await std::move(task);
}

// A membership whose answer was lost was taken when the store now shows its
// tier as the current one.
bool holds_tier(const InGameStoreCatalog& store, const std::string& tier_id) {
  return std::any_of(store.tiers.begin(), store.tiers.end(),
                     [&](const InGameMembershipTier& t) { return t.id == tier_id && t.current; });
}

rt::Task<Finding<InGameSubscribeResponse>> subscribed(Features f, std::string store_path, std::string tier_id) {
  PQ_CO_TRY(auto store, co_await api::authorized_get<InGameStoreCatalog>(f->session, store_path));
  if (!holds_tier(store, tier_id)) co_return std::optional<InGameSubscribeResponse>();
  InGameSubscribeResponse out;
  out.mode = "changed";
  out.catalog = std::move(store);
  co_return std::optional<InGameSubscribeResponse>(std::move(out));
}

// One subscription per game at a time.
rt::Task<api::ApiResult<InGameSubscribeResponse>> subscribe(Features f, Guard guard, std::string game_id,
                                                            std::string tier_id) {
  PQ_CO_TRY(auto path, api::api_path("/store/game/{}/in-game/subscribe", game_id));
  PQ_CO_TRY(auto store_path, api::api_path("/store/game/{}/in-game", game_id));
  SetInGameMembershipBody body{tier_id};
  std::string key = "in_game_subscribe:" + game_id;
  std::string call = "subscribe_in_game_membership " + path + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<InGameSubscribeResponse>>()> send = [f, path, body]() {
    return api::authorized_post<InGameSubscribeResponse>(f->session, path, body);
  };
  std::function<rt::Task<Finding<InGameSubscribeResponse>>()> find_out = [f, store_path, tier_id]() {
    return subscribed(f, store_path, tier_id);
  };
  json::Value params{json::Object{}};
  params["game_id"] = json::Value(game_id);
  params["tier_id"] = json::Value(tier_id);
  std::function<std::optional<api::HeldNote>()> note = [params]() -> std::optional<api::HeldNote> {
    return api::HeldNote{"subscribe_in_game_membership", params};
  };
  auto task = guard->pay_once<InGameSubscribeResponse>(std::move(key), std::move(call), std::string(kMembershipBusy),
                                                       std::move(send), std::move(find_out), {}, std::move(note));
  co_return co_await std::move(task);
}

// ---- changing a membership, with the user's native consent ----

// The membership held now that costs money (a canceled one gives nothing up
// any more: it only runs out).
const InGameActiveSub* paid_membership(const InGameStoreCatalog& store) {
  const auto& sub = store.active_sub;
  return sub && sub->pricePerMonth > 0 && sub->status != "canceled" ? &*sub : nullptr;
}

// Asks the user before a paid membership is given up: cancelled (`to` none)
// or left for the free tier `to`.
rt::Task<api::ApiStatus> consent_to_leave(Features f, Changes changes, InGameActiveSub held,
                                          std::optional<std::string> to) {
  const checkout::ChangeTexts& t = checkout::change_texts(f->session.backend().ui_locale());
  const std::string name = account_crypto::displayable_text(held.tier);
  checkout::ChangeQuestion question;
  if (to) {
    const std::string free = account_crypto::displayable_text(*to);
    question.title = fmt::format(fmt::runtime(t.membership_switch_title), name, free);
    question.message = fmt::format(fmt::runtime(t.membership_switch_message), name, free);
    question.confirm_label = fmt::format(fmt::runtime(t.membership_switch_confirm), free);
  } else {
    const std::string until = account_crypto::displayable_text(held.renews);
    question.title = fmt::format(fmt::runtime(t.membership_cancel_title), name);
    question.message = fmt::format(fmt::runtime(t.membership_cancel_message), name, until);
    question.details.push_back({std::string(t.until), until});
    question.confirm_label = std::string(t.membership_confirm);
  }
  question.cancel_label = fmt::format(fmt::runtime(t.membership_keep), name);
  auto asked = changes->confirm(std::move(question));
  Status given = co_await std::move(asked);
  if (!given.ok()) co_return make_err(api::Error::local(std::move(given).error()));
  co_return api::ApiStatus{};
}

// Switching goes straight to a free tier only: a paid one costs money and is
// taken out through the card form (subscribe_in_game_membership), and one
// not in the store now is not known to be free. Leaving a paid membership
// for a free tier asks the user first. The store is read first; when it
// cannot be, nothing is sent.
rt::Task<api::ApiResult<InGameStoreCatalog>> set_membership(Features f, Changes changes, std::string game_id,
                                                            std::string tier_id) {
  PQ_CO_TRY(auto path, api::api_path("/store/game/{}/in-game/membership", game_id));
  PQ_CO_TRY(auto store_path, api::api_path("/store/game/{}/in-game", game_id));
  PQ_CO_TRY(auto store, co_await api::authorized_get<InGameStoreCatalog>(f->session, store_path));
  const auto tier = std::find_if(store.tiers.begin(), store.tiers.end(),
                                 [&](const InGameMembershipTier& t) { return t.id == tier_id; });
  if (tier == store.tiers.end() || tier->pricePerMonth > 0)
    co_return make_err(api::Error::local(std::string(kPaidMembership)));
  if (const InGameActiveSub* held = paid_membership(store); held && !tier->current)
    PQ_CO_TRY_STATUS(co_await consent_to_leave(f, changes, *held, tier->name));
  const SetInGameMembershipBody body{std::move(tier_id)};
  co_return co_await api::authorized_put<InGameStoreCatalog>(f->session, std::move(path), body);
}

// Cancelling a paid membership asks the user first; the store is read first
// and, when it cannot be, nothing is sent.
rt::Task<api::ApiResult<InGameStoreCatalog>> cancel_membership(Features f, Changes changes, std::string game_id) {
  PQ_CO_TRY(auto path, api::api_path("/store/game/{}/in-game/membership", game_id));
  PQ_CO_TRY(auto store_path, api::api_path("/store/game/{}/in-game", game_id));
  PQ_CO_TRY(auto store, co_await api::authorized_get<InGameStoreCatalog>(f->session, store_path));
  if (const InGameActiveSub* held = paid_membership(store))
    PQ_CO_TRY_STATUS(co_await consent_to_leave(f, changes, *held, std::nullopt));
  co_return co_await api::authorized_delete<InGameStoreCatalog>(f->session, std::move(path));
}

// Whatever JSON the backend answers with, the page gets null.
rt::Task<api::ApiStatus> add_pack_to_cart(Features f, std::string pack_id) {
  const InGamePackCartBody body{std::move(pack_id)};
  PQ_CO_TRY_STATUS(co_await api::authorized_post<json::Value>(f->session, "/store/cart/in-game-pack", body));
  co_return api::ApiStatus{};
}

// ---- devices ----

rt::Task<api::ApiResult<DevicesResponse>> user_devices(Features f) {
  return api::authorized_get<DevicesResponse>(f->session, "/wallet/devices");
}

rt::Task<api::ApiResult<DeviceHardwareResponse>> upsert_hardware(Features f, UpsertDeviceHardwareBody body) {
  return api::authorized_put<DeviceHardwareResponse>(f->session, "/wallet/devices/me/hardware", body);
}

// The game id is one path segment; the device id a query value. An empty
// or null answer means no figures yet.
rt::Task<api::ApiResult<std::optional<GamePerformanceResponse>>> game_performance(Features f, std::string game_id,
                                                                                  std::string device_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/wallet/devices/me/games/{}/performance", game_id));
  path = api::with_query(std::move(path), {{"device_id", device_id}});
  return api::authorized_get<std::optional<GamePerformanceResponse>>(f->session, std::move(path));
}

}  // namespace

void add_held_revivers(api::InFlightGuard& guard, std::weak_ptr<api::FeatureContext> features) {
  guard.add_reviver<InGameBuyResponse>(
      "buy_in_game_soft", [features](const json::Value& params) -> api::InFlightGuard::FindOut<InGameBuyResponse> {
        auto f = features.lock();
        auto game_id = json::text_member(&params, "game_id");
        auto kind = json::text_member(&params, "kind");
        if (!f || !game_id || !kind) return {};
        InGameBuyBody body{*kind, json::text_member(&params, "id")};
        return [f, game_id = *game_id, body]() { return bought(f, game_id, body); };
      });
  guard.add_reviver<InGameSubscribeResponse>(
      "subscribe_in_game_membership",
      [features](const json::Value& params) -> api::InFlightGuard::FindOut<InGameSubscribeResponse> {
        auto f = features.lock();
        auto game_id = json::text_member(&params, "game_id");
        auto tier_id = json::text_member(&params, "tier_id");
        if (!f || !game_id || !tier_id) return {};
        auto store_path = api::api_path("/store/game/{}/in-game", *game_id);
        if (!store_path.ok()) return {};
        return [f, store_path = *store_path, tier_id = *tier_id]() { return subscribed(f, store_path, tier_id); };
      });
}

void register_in_game_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<InGameBuyBody, SetInGameMembershipBody>();
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<api::InFlightGuard> guard{"in_flight"};
  const Arg<std::string> game_id{"game_id"};
  const Arg<std::string> tier_id{"tier_id"};

  // This machine: files only, quick enough for the window's thread.
  // None of them fails: what cannot be read falls back.
  table.add_sync("get_cpu_hardware_details", []() -> Result<CpuHardwareDetails> { return cpu_hardware_details(); })
      .answers<CpuHardwareDetails>();
  table.add_sync("get_primary_storage_info", []() -> Result<PrimaryStorageInfo> { return probe_primary_storage(); })
      .answers<PrimaryStorageInfo>();
  table.add_sync("get_chassis_hint", []() -> Result<ChassisHint> { return probe_chassis_hint(); })
      .answers<ChassisHint>();
  table.add_sync("get_os_display_info", []() -> Result<OsDisplayInfo> { return os_display_info(); })
      .answers<OsDisplayInfo>();

  table.add_async("get_in_game_store", &get_store, features, game_id);
  const SharedState<checkout::ChangeConsent> changes{"changes"};
  table.add_async("set_in_game_membership", &set_membership, features, changes, game_id, tier_id);
  table.add_async("cancel_in_game_membership", &cancel_membership, features, changes, game_id);
  table.add_async("buy_in_game_soft", &buy_soft, features, guard, game_id, Arg<std::string>{"kind"},
                  Arg<OptionalText>{"id"});
  table.add_async("get_in_game_history", &get_history, features, game_id);
  table.add_async("subscribe_in_game_membership", &subscribe, features, guard, game_id, tier_id);
  table.add_async("add_in_game_pack_to_cart", &add_pack_to_cart, features, Arg<std::string>{"pack_id"});

  table.add_async("get_user_devices", &user_devices, features);
  table.add_async("upsert_device_hardware", &upsert_hardware, features, Arg<UpsertDeviceHardwareBody>{"body"});
  table.add_async("get_device_game_performance", &game_performance, features, game_id, Arg<std::string>{"device_id"});
}

}  // namespace pq::in_game
