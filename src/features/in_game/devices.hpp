/*
 * Plain data records with a JSON description beside each, so the commands in in_game_commands.cpp
 * can pass typed values between page and backend. Data goes out in one record,
 * UpsertDeviceHardwareBody, and comes back in the response records. A json_describe overload ties
 * each wire name to its member and says whether the name is required or optional. The codec and
 * shape macros at the end come after those overloads and name the same five types.
 */
#pragma once
// The user's devices, this computer's hardware description as the backend
// stores it, and one game's frame rate on one device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::in_game {

struct DeviceInfo {
  std::string id;
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> created_at;
};

// The answer to get_user_devices. A missing list (none) stays distinct from an empty one, so test
// the optional before walking it.
struct DevicesResponse {
  std::optional<std::vector<DeviceInfo>> devices;
};

// Arrives from the page as the "body" argument of upsert_device_hardware and is sent on with PUT,
// so a change of wire name here affects both sides.
struct UpsertDeviceHardwareBody {
  std::string device_id;
  std::string cpu_model;
  std::string gpu_model;
  // The initializer matters: without it a default-initialized body would hold an indeterminate
  // number.
  std::int32_t ram_gb = 0;
  std::optional<std::string> storage_type;
  std::optional<std::string> os_name;
  // Three states: none means not stated, which is not the same as false.
  std::optional<bool> is_laptop;
};

// The body's cpu_model, gpu_model and ram_gb are required, but here they are optional, so check
// them before use.
struct DeviceHardwareResponse {
  std::string id;
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> cpu_model;
  std::optional<std::string> gpu_model;
  std::optional<std::int32_t> ram_gb;
  std::optional<std::string> storage_type;
  std::optional<std::string> os_name;
  std::optional<bool> is_laptop;
  // The scores and the update time have no counterpart in the body; they only ever travel from the
  // backend.
  std::optional<std::int32_t> cpu_score;
  std::optional<std::int32_t> gpu_score;
  std::optional<std::string> hardware_updated_at;
};

// The command wraps this record in an optional, so "no figures yet" is a none outside it and the
// members inside can all be required.
struct GamePerformanceResponse {
  std::string user_device_id;
  std::string game_id;
  double avg_fps = 0;
  std::int32_t sample_count = 0;
  std::string updated_at;
};

// The json::Of tag selects the overload by type. The quoted names are the wire format: renaming a
// C++ member needs only its pointer changed, while editing a string changes the JSON.
constexpr auto json_describe(json::Of<DeviceInfo>) {
  using R = DeviceInfo;
  return json::record<R>("DeviceInfo", json::required("id", &R::id), json::required("device_id", &R::device_id),
                         json::optional("device_name", &R::device_name), json::optional("created_at", &R::created_at));
}
constexpr auto json_describe(json::Of<DevicesResponse>) {
  using R = DevicesResponse;
  return json::record<R>("DevicesResponse", json::optional("devices", &R::devices));
}
constexpr auto json_describe(json::Of<UpsertDeviceHardwareBody>) {
  using R = UpsertDeviceHardwareBody;
  return json::record<R>("UpsertDeviceHardwareBody", json::required("device_id", &R::device_id),
                         json::required("cpu_model", &R::cpu_model), json::required("gpu_model", &R::gpu_model),
                         json::required("ram_gb", &R::ram_gb), json::optional("storage_type", &R::storage_type),
                         json::optional("os_name", &R::os_name), json::optional("is_laptop", &R::is_laptop));
}
constexpr auto json_describe(json::Of<DeviceHardwareResponse>) {
  using R = DeviceHardwareResponse;
  return json::record<R>("DeviceHardwareResponse", json::required("id", &R::id),
                         json::required("device_id", &R::device_id), json::optional("device_name", &R::device_name),
                         json::optional("cpu_model", &R::cpu_model), json::optional("gpu_model", &R::gpu_model),
                         json::optional("ram_gb", &R::ram_gb), json::optional("storage_type", &R::storage_type),
                         json::optional("os_name", &R::os_name), json::optional("is_laptop", &R::is_laptop),
                         json::optional("cpu_score", &R::cpu_score), json::optional("gpu_score", &R::gpu_score),
                         json::optional("hardware_updated_at", &R::hardware_updated_at));
}
constexpr auto json_describe(json::Of<GamePerformanceResponse>) {
  using R = GamePerformanceResponse;
  return json::record<R>("GamePerformanceResponse", json::required("user_device_id", &R::user_device_id),
                         json::required("game_id", &R::game_id), json::required("avg_fps", &R::avg_fps),
                         json::required("sample_count", &R::sample_count),
                         json::required("updated_at", &R::updated_at));
}

}  // namespace pq::in_game

// These stand outside the namespace, hence the fully qualified names. A new record needs a line in
// both groups.
PQ_JSON_DECLARE_CODEC(pq::in_game::DeviceInfo);
PQ_JSON_DECLARE_CODEC(pq::in_game::DevicesResponse);
PQ_JSON_DECLARE_CODEC(pq::in_game::UpsertDeviceHardwareBody);
PQ_JSON_DECLARE_CODEC(pq::in_game::DeviceHardwareResponse);
PQ_JSON_DECLARE_CODEC(pq::in_game::GamePerformanceResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::DeviceInfo);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::DevicesResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::UpsertDeviceHardwareBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::DeviceHardwareResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::GamePerformanceResponse);
