#pragma once
// Telling an emulator's battery saves from its save states by file name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/catalog.hpp"
#include "save_sync/shared/units.hpp"

namespace pq::emulators {

// "battery", "state-<slot>" or none. States are tried first.
std::optional<std::string> classify_save_file(const std::vector<std::string>& save_patterns,
                                              const std::vector<std::string>& state_patterns,
                                              std::string_view file_name);
std::optional<std::string> classify_emulator_file(const Emulator& emulator, std::string_view file_name);
std::optional<std::string> save_file_stem(const Emulator& emulator, std::string_view file_name);
bool is_state_file(std::string_view slug, std::string_view file_name);
// "*.<ext>" for each ROM extension no save or state pattern of the emulator
// accepts; a slug outside the built-ins takes every ROM extension against
// every built-in pattern.
std::vector<std::string> rom_exclusion_globs(std::string_view slug);
// The extension after the last '.', none for a name whose only '.' leads.
std::optional<std::string_view> file_extension(std::string_view name);

// What the cloud-save engine asks of the catalogue: a file's slot by the
// common lists, and the ROM patterns a save folder of an emulator leaves out.
save_sync::EmulatorSaveRules emulator_save_rules();

}  // namespace pq::emulators
