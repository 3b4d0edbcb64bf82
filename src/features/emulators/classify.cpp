#include "emulators/classify.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"
#include "game_folders/path_keys.hpp"

namespace pq::emulators {

namespace {

std::optional<std::uint32_t> digits_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::uint32_t slot_before_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return 0;
  const auto before = name.substr(0, dot);
  const auto sep = before.find_last_of("_.");
  if (sep == std::string_view::npos) return 0;
  return digits_value(before.substr(sep + 1)).value_or(0);
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> classify_save_file(const std::vector<std::string>& save_patterns,
                                              const std::vector<std::string>& state_patterns,
                                              std::string_view file_name) {
  const auto ext = file_extension(file_name);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  const std::string lower = to_lower_ascii(*ext);
  for (const auto& pattern : state_patterns) {
    if (!game_folders::matches_name_pattern(pattern, lower)) continue;
    std::optional<std::uint32_t> slot;
    if (!pattern.empty() && pattern.back() == '#') {
      const auto digits = std::string_view(lower).substr(pattern.size() - 1);
      slot = digits_value(digits);
      if (slot && *slot == 0) slot.reset();
    }
    if (!slot) slot = slot_before_extension(file_name);
    return "state-" + std::to_string(*slot);
  }
  for (const auto& pattern : save_patterns)
    if (game_folders::matches_name_pattern(pattern, lower)) return std::string("battery");
  return std::nullopt;
}

std::optional<std::string> classify_emulator_file(const Emulator& emulator, std::string_view file_name) {
  return classify_save_file(save_patterns_of(emulator), state_patterns_of(emulator), file_name);
}

std::optional<std::string> save_file_stem(const Emulator& emulator, std::string_view file_name) {
  if (!classify_emulator_file(emulator, file_name)) return std::nullopt;
  const auto dot = file_name.rfind('.');
  const auto stem = file_name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

bool is_state_file(std::string_view slug, std::string_view file_name) {
  const Emulator* e = builtin_emulator(slug);
  const auto result = e ? classify_emulator_file(*e, file_name) : classify_emulator_file(other_emulator(), file_name);
  return result && result->starts_with("state-");
}

std::vector<std::string> rom_exclusion_globs(std::string_view slug) {
  std::vector<std::string> roms;
  std::vector<std::string> others;
  if (const Emulator* e = builtin_emulator(slug)) {
    roms = e->rom_extensions;
    others = save_patterns_of(*e);
    const auto& states = state_patterns_of(*e);
    others.insert(others.end(), states.begin(), states.end());
  } else {
    roms = all_rom_extensions();
    others = builtin_save_state_patterns();
  }
  std::vector<std::string> out;
  for (const auto& ext : roms) {
    const bool taken = std::any_of(others.begin(), others.end(),
                                   [&](const std::string& p) { return game_folders::matches_name_pattern(p, ext); });
    if (!taken) out.push_back("*." + ext);
  }
  return out;
}

save_sync::EmulatorSaveRules emulator_save_rules() {
  save_sync::EmulatorSaveRules rules;
  rules.save_slot = [](std::string_view name) {
    const auto& lists = default_emulator_save_extensions();
    return classify_save_file(lists.saves, lists.states, name);
  };
  rules.exclude_patterns = [](std::string_view key) { return rom_exclusion_globs(key); };
  rules.is_state_file = [](std::string_view key, std::string_view name) { return is_state_file(key, name); };
  rules.slot_of = [](std::string_view key, std::string_view name) -> std::optional<std::string> {
    if (key.empty()) {
      const auto& lists = default_emulator_save_extensions();
      return classify_save_file(lists.saves, lists.states, name);
    }
    const Emulator* e = builtin_emulator(key);
    return e ? classify_emulator_file(*e, name) : classify_emulator_file(other_emulator(), name);
  };
  return rules;
}

}  // namespace pq::emulators
