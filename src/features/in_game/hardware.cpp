/*
 * Turns raw machine facts into the small records the in-game commands answer with. Facts arrive
 * two ways: the probes read them through the platform functions below a root folder, and the wire
 * parsers take them from text. Both ways meet in shared helpers, so storage_label,
 * chassis_hint_from_types and os_label word a result alike whatever its source. No state is kept
 * between calls; missing facts become defaults, or none where the return type allows it.
 */
#include "in_game/hardware.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "framework/app.hpp"
#include "framework/store.hpp"
#include "platform/system_probe.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::in_game {

namespace {

// A plain range test, so neither the locale nor a negative char can affect it.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal: an optional leading "+", then digits only.
template <class U>
std::optional<U> unsigned_number(std::string_view text) {
  // std::from_chars does not accept a plus sign, so it is taken off first. Only one goes: "+5"
  // gives 5, "++5" gives none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  U value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow ends here: "4294967296" read as 32 bits gives none, not a wrapped 0.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// Unicode white space at either end: the ASCII kinds and, in UTF-8, NEL,
// NBSP, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_width(std::string_view t, bool at_end) {
  static constexpr std::array<std::string_view, 19> kWide = {
      "\xc2\x85", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007",   "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  // Gives the byte width of one white character at the chosen end, or 0. Longer runs are left to
  // the caller's loop.
  for (auto w : kWide)
    if (at_end ? t.ends_with(w) : t.starts_with(w)) return w.size();
  return 0;
}

std::string_view trim_white(std::string_view s) {
  // ASCII and wide white space can alternate, so passes repeat until one finds no wide character.
  // Each further pass follows a removal of at least two bytes, so the loop ends.
  for (;;) {
    s = trim_ascii(s);
    const std::size_t front = white_width(s, false);
    s.remove_prefix(front);
    // Measured only after the front is cut: in a text that is a single NBSP, both ends would
    // otherwise match the same two bytes and be removed twice.
    const std::size_t back = white_width(s, true);
    s.remove_suffix(back);
    if (front == 0 && back == 0) return s;
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Expects lower-case text. NVMe is tested first because such a drive may also call its media
// "ssd": bus "nvme" with media "ssd" gives NVME. "unspecified" counts as HDD, while unrecognised
// media falls through to SSD.
StorageKind kind_of(std::string_view bus, std::string_view media) {
  if (contains(bus, "nvme") || contains(media, "nvme")) return StorageKind::NVME;
  if (contains(media, "ssd") || contains(media, "solid")) return StorageKind::SSD;
  if (contains(media, "hdd") || contains(media, "unspecified")) return StorageKind::HDD;
  return StorageKind::SSD;
}

std::string_view kind_word(StorageKind kind) {
  switch (kind) {
    case StorageKind::HDD:
      return "HDD";
    case StorageKind::NVME:
      // The spelling for labels; the JSON value of the same kind is "NVME".
      return "NVMe";
    case StorageKind::SSD:
      break;
  }
  return "SSD";
}

struct Edition {
  std::string_view id, display;
};
// In this order: the first identifier the text ends with wins.
constexpr std::array<Edition, 9> kEditions = {{
    {"ProfessionalWorkstation", "Pro for Workstations"},
    {"ProfessionalEducation", "Pro Education"},
    {"CoreSingleLanguage", "Home Single Language"},
    {"CoreCountrySpecific", "Home China"},
    {"IoTEnterprise", "IoT Enterprise"},
    {"CloudEdition", "SE"},
    {"EnterpriseS", "Enterprise LTSC"},
    {"Professional", "Pro"},
    {"Core", "Home"},
}};

constexpr std::uint64_t kWindows11Build = 22000;

}  // namespace

// ---- the wire forms ----

ChassisHint chassis_hint_from_types(std::string_view text) {
  // One match is enough: "3, 10" makes a laptop because 10 is listed, although 3 is not.
  static constexpr std::array<std::uint32_t, 7> kLaptopTypes = {8, 9, 10, 14, 30, 31, 32};
  bool any = false, laptop = false;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    // The whole run is taken at once, so "10" is not read as 1 and 0.
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (auto type = unsigned_number<std::uint32_t>(text.substr(i, end - i))) {
      any = true;
      laptop = laptop || std::find(kLaptopTypes.begin(), kLaptopTypes.end(), *type) != kLaptopTypes.end();
    }
    // Moves past the run even when its number did not fit, so the loop always advances.
    i = end;
  }
  if (!any) return {false, std::string(kUnknownSource)};
  return {laptop, std::string(kChassisSource)};
}

// "NVMe|SSD|120|476" gives NVME, 120 free, 476 total and the label "NVMe · 120 GB free / 476 GB".
// Pieces after the fourth are ignored, and a number with a space in it rejects the line.
std::optional<PrimaryStorageInfo> storage_from_line(std::string_view line) {
  const std::vector<std::string_view> pieces = split(trim_white(line), '|');
  if (pieces.size() < 4) return std::nullopt;
  auto free_gb = unsigned_number<std::uint32_t>(pieces[2]);
  auto total_gb = unsigned_number<std::uint32_t>(pieces[3]);
  if (!free_gb || !total_gb) return std::nullopt;
  const StorageKind kind = kind_of(lower_ascii(pieces[0]), lower_ascii(pieces[1]));
  return PrimaryStorageInfo{kind, storage_label(kind, *free_gb, *total_gb), *free_gb, *total_gb,
                            std::string(kSystemDrive)};
}

std::uint32_t whole_gib(std::uint64_t bytes) {
  const double gib = std::round(static_cast<double>(bytes) / static_cast<double>(1ull << 30));
  // The limit is tested before the cast, since converting a double too large for the target type
  // is undefined. 1610612736 bytes are 1.5 GiB and give 2.
  return gib >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(gib);
}

std::string storage_label(StorageKind kind, std::uint32_t free_gb, std::uint32_t total_gb) {
  std::string label(kind_word(kind));
  // A total of 0 means unknown, so only the free figure is shown; with both 0 the label is the
  // kind alone.
  if (total_gb != 0)
    label += " \u00b7 " + std::to_string(free_gb) + " GB free / " + std::to_string(total_gb) + " GB";
  else if (free_gb != 0)
    label += " \u00b7 " + std::to_string(free_gb) + " GB free";
  return label;
}

json::Value storage_kind_label(StorageKind kind) { return json::build_value(kind); }

std::string edition_label(std::string_view edition) {
  // Only the matched ending is replaced and the text before it kept: "Windows 11 Professional"
  // gives "Windows 11 Pro". The match is case-sensitive.
  for (const Edition& e : kEditions)
    if (edition.ends_with(e.id))
      return std::string(edition.substr(0, edition.size() - e.id.size())) + std::string(e.display);
  return std::string(edition);
}

std::string os_label(std::string_view name, std::string_view version, const std::optional<std::string>& edition) {
  if (edition) return edition_label(*edition);
  if (equals_ignoring_case(name, "windows")) {
    const std::vector<std::string_view> pieces = split(version, '.');
    if (pieces.size() >= 3) {
      auto major = unsigned_number<std::uint64_t>(pieces[0]);
      auto minor = unsigned_number<std::uint64_t>(pieces[1]);
      auto build = unsigned_number<std::uint64_t>(pieces[2]);
      // "10.0.26100" gives Windows 11 and "10.0.19045" Windows 10. Another major version, such as
      // "6.1.7601", or a part that is not a number falls to name plus version.
      if (major && minor && build && *major == 10) return *build >= kWindows11Build ? "Windows 11" : "Windows 10";
    }
    return std::string(name) + " " + std::string(version);
  }
  // Pairs with the "unknown" that os_display_info fills in, so the label reads "Linux" rather than
  // "Linux unknown".
  if (equals_ignoring_case(version, "unknown")) return std::string(name);
  return std::string(name) + " " + std::string(version);
}

// ---- the probes ----

OsDisplayInfo os_display_info(const std::filesystem::path& root) {
  const platform::OsRelease release = platform::os_release(root);
  OsDisplayInfo info;
  info.name = release.name.empty() ? "Linux" : release.name;
  info.version = release.version.empty() ? "unknown" : release.version;
  // The distribution's full name stands where Windows gives its edition.
  if (!release.pretty_name.empty()) info.edition = release.pretty_name;
  // Must come last, because it is built from the three members set above.
  info.label = os_label(info.name, info.version, info.edition);
  return info;
}

ChassisHint probe_chassis_hint(const std::filesystem::path& root) {
  return chassis_hint_from_types(platform::dmi_chassis_type(root));
}

PrimaryStorageInfo probe_primary_storage(const std::filesystem::path& root) {
  const platform::RootDisk disk = platform::root_disk(root);
  if (!disk.found) return {StorageKind::SSD, std::string(kUnknownDrive), 0, 0, ""};
  StorageKind kind = StorageKind::SSD;
  // The device name decides before the rotational flag. A flag that could not be read counts as
  // not rotating, hence SSD.
  if (contains(lower_ascii(disk.device), "nvme"))
    kind = StorageKind::NVME;
  else if (disk.rotational.value_or(false))
    kind = StorageKind::HDD;
  const std::uint32_t free_gb = whole_gib(disk.available_bytes);
  const std::uint32_t total_gb = whole_gib(disk.total_bytes);
  return {kind, storage_label(kind, free_gb, total_gb), free_gb, total_gb, "/"};
}

CpuHardwareDetails cpu_hardware_details(const std::filesystem::path& root) {
  const platform::CpuInfo cpu = platform::cpu_file_info(root);
  CpuHardwareDetails details;
  // At least one core is reported even when none was counted, and the physical count falls back to
  // this figure.
  details.logical_cores = std::max(1u, cpu.logical);
  details.physical_cores = cpu.physical_cores.value_or(details.logical_cores);
  // The highest of the listed maxima; an empty list leaves the default 0.
  for (std::uint32_t mhz : cpu.max_mhz) details.max_frequency_mhz = std::max(details.max_frequency_mhz, mhz);
  return details;
}

std::optional<std::string> cpu_brand(const std::filesystem::path& root) {
  const platform::CpuInfo cpu = platform::cpu_file_info(root);
  std::string brand(trim_white(cpu.model));
  // No counted processor gives none, even if a model text was read.
  if (cpu.logical == 0 || brand.empty()) return std::nullopt;
  return brand;
}

bool share_performance_data(fw::App& app) {
  auto store = web_stores::open_local_store(app, web_stores::LocalStoreName::AppPrefs);
  // Sharing is the default: a store that does not open, a missing "prefs" object or a member of
  // another type all give true.
  if (!store.ok()) return true;
  auto prefs = (*store)->get("prefs");
  if (!prefs || !prefs->is_object()) return true;
  const json::Value* flag = prefs->find("sharePerformanceData");
  // The order matters: the pointer is tested before its type, and the type before the value is
  // read.
  return flag == nullptr || !flag->is_bool() || flag->as_bool();
}

}  // namespace pq::in_game

// The definitions matching the declarations at the end of hardware.hpp; a type added there needs
// its codec and shape lines here too.
PQ_JSON_DEFINE_CODEC(pq::in_game::StorageKind);
PQ_JSON_DEFINE_CODEC(pq::in_game::CpuHardwareDetails);
PQ_JSON_DEFINE_CODEC(pq::in_game::PrimaryStorageInfo);
PQ_JSON_DEFINE_CODEC(pq::in_game::ChassisHint);
PQ_JSON_DEFINE_CODEC(pq::in_game::OsDisplayInfo);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::StorageKind);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::CpuHardwareDetails);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::PrimaryStorageInfo);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::ChassisHint);
PQ_BINDINGS_DEFINE_SHAPE(pq::in_game::OsDisplayInfo);
