#pragma once
// This machine as the store's compatibility check and the support
// diagnostics see it: the OS label, the processor figures, the kind and
// free space of the system drive and whether it is a laptop. Every probe
// reads files only (below a root folder: "/" on the machine, a prepared tree
// in tests), starts no process and never fails: what cannot be read falls
// back as each function says. Nothing is cached.
//
// The figures travel in the forms a Windows machine gives them (SMBIOS
// chassis numbers, the "bus|media|free|total" storage line, edition words,
// NT build numbers); the parsers of those forms are kept for the wire values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"

namespace pq::fw {
class App;
}

namespace pq::in_game {

enum class StorageKind { HDD, SSD, NVME };

struct CpuHardwareDetails {
  std::uint32_t logical_cores = 1;
  std::uint32_t physical_cores = 1;
  std::uint32_t max_frequency_mhz = 0;
};

struct PrimaryStorageInfo {
  StorageKind kind = StorageKind::SSD;
  std::string label;
  std::uint32_t free_space_gb = 0;
  std::uint32_t total_space_gb = 0;
  std::string mount_point;
};

struct ChassisHint {
  bool is_laptop = false;
  std::string source;
};

struct OsDisplayInfo {
  std::string label;
  std::string name;
  std::string version;
  std::optional<std::string> edition;
};

// The source of a chassis hint that read at least one chassis type (the
// SMBIOS numbers, whoever reads them), and of one that read none.
inline constexpr std::string_view kChassisSource = "wmi_chassis";
inline constexpr std::string_view kUnknownSource = "unknown";
// The label of a drive nothing could be read of.
inline constexpr std::string_view kUnknownDrive = "Unknown drive";
// The mount point the "|" storage line speaks of.
inline constexpr std::string_view kSystemDrive = "C:\\";

// ---- the probes ----

OsDisplayInfo os_display_info(const std::filesystem::path& root = "/");
ChassisHint probe_chassis_hint(const std::filesystem::path& root = "/");
PrimaryStorageInfo probe_primary_storage(const std::filesystem::path& root = "/");
CpuHardwareDetails cpu_hardware_details(const std::filesystem::path& root = "/");
// The first processor's brand text, trimmed; none when empty.
std::optional<std::string> cpu_brand(const std::filesystem::path& root = "/");

// The page's "sharePerformanceData" preference (the "prefs" object of
// "app-prefs.json"): true unless the member is the boolean false. Never
// writes the store.
bool share_performance_data(fw::App& app);

// ---- the wire forms ----

// Every maximal run of ASCII digits is one SMBIOS chassis type (runs that do
// not fit in 32 bits are skipped); laptop-like types make a laptop.
ChassisHint chassis_hint_from_types(std::string_view text);
// "bus|media|free|total" (white space around the line trimmed): none when the
// line does not hold four pieces with two unsigned 32-bit numbers.
std::optional<PrimaryStorageInfo> storage_from_line(std::string_view line);
// Whole GiB, halves away from zero, limited to 32 bits.
std::uint32_t whole_gib(std::uint64_t bytes);
// "NVMe · 120 GB free / 476 GB", "HDD · 50 GB free" or the kind alone.
std::string storage_label(StorageKind kind, std::uint32_t free_gb, std::uint32_t total_gb);
// The kind as its JSON string value: "HDD", "SSD" or "NVME".
json::Value storage_kind_label(StorageKind kind);
// The edition table applied to the end of an edition text ("... Professional"
// gives "... Pro"); any other text unchanged.
std::string edition_label(std::string_view edition);
// The label of an OS: the edition's when there is one, else Windows by its
// build number (10.0.22000 and later are Windows 11), else name and version.
std::string os_label(std::string_view name, std::string_view version, const std::optional<std::string>& edition);

constexpr auto json_describe(json::Of<StorageKind>) {
  using K = StorageKind;
  return json::unit_enum<K>("StorageKind", {{K::HDD, "HDD"}, {K::SSD, "SSD"}, {K::NVME, "NVME"}});
}
constexpr auto json_describe(json::Of<CpuHardwareDetails>) {
  using R = CpuHardwareDetails;
  return json::record<R>("CpuHardwareDetails", json::required("logical_cores", &R::logical_cores),
                         json::required("physical_cores", &R::physical_cores),
                         json::required("max_frequency_mhz", &R::max_frequency_mhz));
}
constexpr auto json_describe(json::Of<PrimaryStorageInfo>) {
  using R = PrimaryStorageInfo;
  return json::record<R>("PrimaryStorageInfo", json::required("kind", &R::kind), json::required("label", &R::label),
                         json::required("free_space_gb", &R::free_space_gb),
                         json::required("total_space_gb", &R::total_space_gb),
                         json::required("mount_point", &R::mount_point));
}
constexpr auto json_describe(json::Of<ChassisHint>) {
  using R = ChassisHint;
  return json::record<R>("ChassisHint", json::required("is_laptop", &R::is_laptop),
                         json::required("source", &R::source));
}
constexpr auto json_describe(json::Of<OsDisplayInfo>) {
  using R = OsDisplayInfo;
  return json::record<R>("OsDisplayInfo", json::required("label", &R::label), json::required("name", &R::name),
                         json::required("version", &R::version), json::optional("edition", &R::edition))
      .doc(
          " User-facing OS label for the store compatibility checker.\n\n The hardware plug-in reports the OS as a "
          "name "
          "plus an NT version (e.g. Windows 10.0.26100).\n On Windows 11 that still reports major version 10, so the "
          "UI would show a long\n kernel / Feature Experience Pack build instead of the edition (Windows 11 Pro).\n "
          "The OS information component already reads EditionID for Windows 11.");
}

}  // namespace pq::in_game

PQ_JSON_DECLARE_CODEC(pq::in_game::StorageKind);
PQ_JSON_DECLARE_CODEC(pq::in_game::CpuHardwareDetails);
PQ_JSON_DECLARE_CODEC(pq::in_game::PrimaryStorageInfo);
PQ_JSON_DECLARE_CODEC(pq::in_game::ChassisHint);
PQ_JSON_DECLARE_CODEC(pq::in_game::OsDisplayInfo);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::StorageKind);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::CpuHardwareDetails);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::PrimaryStorageInfo);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::ChassisHint);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::OsDisplayInfo);
