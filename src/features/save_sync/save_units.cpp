/*
 * Maps between a unit's key, its label and the folder its files lie in. Slot keys are recognised
 * by their text alone, while a world's key is a hash that can't be turned back into a name, so
 * finding a world's folder depends on the label. The functions keep no state and can be called in
 * any order.
 */
#include "save_sync/save_units.hpp"

#include <algorithm>
#include <vector>

#include "core/hash.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "json/codec.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

SaveUnit other_files_unit() { return {std::string(kFilesUnit), "Other files"}; }

bool is_slot_unit(std::string_view key) {
  if (key == "battery") return true;
  // The length test is needed because all_of is true for an empty range: "state-" alone would
  // otherwise pass, while "state-12" leaves "12" to check.
  if (!key.starts_with("state-") || key.size() == 6) return false;
  return std::all_of(key.begin() + 6, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SaveUnit slot_unit(std::string_view slot) {
  if (slot == "battery") return {std::string(slot), "Battery save"};
  return {std::string(slot), "Save state " + std::string(slot.substr(std::min<std::size_t>(6, slot.size())))};
}

bool is_safe_unit_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    std::size_t len = detail::utf8_sequence_at(name, i, c);
    if (len == 0) return false;
    chars.push_back(c);
    i += len;
  }
  if (chars.size() > 256 || is_white_space(chars.front()) || is_white_space(chars.back())) return false;
  for (char32_t c : chars) {
    if (c <= 31 || (c >= 127 && c <= 159)) return false;
    // The range test must come before the cast: U+012A cut down to a char would be 0x2A, "*", and
    // a valid letter would be refused.
    if (c < 128 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

SaveUnit world_unit(std::string_view folder_name) {
  return SaveUnit{"world:" + sha256_hex(folder_name).substr(0, 16), std::string(folder_name)};
}

SaveUnit unit_from_parts(std::string key, std::string label) {
  if (key == kFilesUnit) return other_files_unit();
  return SaveUnit{std::move(key), std::move(label)};
}

std::optional<fs::path> save_unit_folder(const SaveUnit& unit, const fs::path& save_folder) {
  // Tested before the label, since "Save state 3" would pass as a plain folder name and point to a
  // subfolder.
  if (unit.key == kFilesUnit || is_slot_unit(unit.key)) return save_folder;
  const std::string& l = unit.label;
  if (l.empty() || l == "." || l == ".." || l.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  return save_folder / l;
}

LocalUnits row_units(const cache_db::SaveSyncRow& row) {
  if (!row.units) return {};
  auto parsed = json::from_text<LocalUnits>(*row.units);
  if (!parsed.ok()) return {};
  return std::move(*parsed);
}

}  // namespace pq::save_sync
