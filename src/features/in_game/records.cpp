// The in-game store's and the devices' codecs and catalogue shapes, compiled here once.
#include "in_game/records.hpp"

#include "in_game/devices.hpp"

// Each line pairs with a PQ_JSON_DECLARE_CODEC at the end of records.hpp, so a new store type
// needs both. Keep it to one definition per type in the whole program; a declaration left without
// one here compiles file by file and shows up only when the program is linked.
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameSoftCurrency);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameCategory);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameItem);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameFeaturedDeal);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameTopUpPack);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameMembershipTier);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGamePass);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameActiveSub);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameLayoutItem);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameLayoutSpan);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameLayout);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameStoreCatalog);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameBuyResponse);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGamePurchaseHistoryEntry);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameSubscribeResponse);
// The last three store codecs are for request bodies, which get no shape in the list below, just
// as the header declares none for them.
PQ_JSON_DEFINE_CODEC(pq::in_game::InGameBuyBody);
PQ_JSON_DEFINE_CODEC(pq::in_game::SetInGameMembershipBody);
PQ_JSON_DEFINE_CODEC(pq::in_game::InGamePackCartBody);
// Same order as the codecs above, which makes a missing type easy to spot: the fifteen types from
// InGameSoftCurrency to InGameSubscribeResponse have both.
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameSoftCurrency);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameCategory);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameFeaturedDeal);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameTopUpPack);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameMembershipTier);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGamePass);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameActiveSub);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameLayoutItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameLayoutSpan);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameLayout);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameStoreCatalog);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameBuyResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGamePurchaseHistoryEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::InGameSubscribeResponse);

// These types come from devices.hpp, not records.hpp.
PQ_JSON_DEFINE_CODEC(pq::in_game::DeviceInfo);
PQ_JSON_DEFINE_CODEC(pq::in_game::DevicesResponse);
PQ_JSON_DEFINE_CODEC(pq::in_game::UpsertDeviceHardwareBody);
PQ_JSON_DEFINE_CODEC(pq::in_game::DeviceHardwareResponse);
PQ_JSON_DEFINE_CODEC(pq::in_game::GamePerformanceResponse);
// Here all five types have a shape as well as a codec, UpsertDeviceHardwareBody included, unlike
// the store's request bodies.
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::DeviceInfo);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::DevicesResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::UpsertDeviceHardwareBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::DeviceHardwareResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::GamePerformanceResponse);
