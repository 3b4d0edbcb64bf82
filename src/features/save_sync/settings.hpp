#pragma once
// What the program hands the cloud-save engine besides its objects: the
// transfer settings, the limits of an unpacked archive, where a running game
// shows, the emulator catalogue's word on save files and the Steam folders
// the scanners found.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::save_sync {

struct TransferSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  // A transfer that moves no byte for this long fails as a timeout.
  std::chrono::seconds stall_time{30};
  // The largest archive of a version that is fetched.
  std::uint64_t max_archive_bytes = 4ull << 30;
  // Trusted certificates in place of the system's (tests); empty: the system's.
  std::string ca_file;
};

struct ArchiveLimits {
  std::size_t max_entries = 10'000;  // a save and its state folder, 5,000 files each
  std::uint64_t max_unpacked_bytes = 16ull << 30;
};

// Where a running game shows: the game observer's running titles, and the
// open play sessions of the games started with an SDK session. An unset
// function sees nothing.
struct PlayWatch {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::PlayWatch";
  // The observer has this subject's game running.
  std::function<bool(const std::string& subject)> observed_running;
  // The signed-in user's id while the session is usable.
  std::function<std::optional<std::string>()> signed_in_user;
  // A play session of this user for this game id has not ended.
  std::function<bool(const std::string& user_id, const std::string& game_id)> open_play_session;
};

// What the emulator catalogue knows about save files. An unset function
// knows nothing: no file has a slot and no emulator adds patterns of its own.
struct EmulatorSaveRules {
  // "battery", "state-" and a slot number, or none, for a bare file name.
  std::function<std::optional<std::string>(std::string_view file_name)> save_slot;
  // The patterns of an emulator's files that are not part of a save (for a
  // key the catalogue does not know: those of all its emulators).
  std::function<std::vector<std::string>(std::string_view emulator_key)> exclude_patterns;
  // Whether a bare file name is a save state of that emulator's games (by
  // its own lists); unset: by the slot alone.
  std::function<bool(std::string_view emulator_key, std::string_view file_name)> is_state_file;
  // The slot of a bare file name by that emulator's own lists ("" for an
  // emulator not known: by those of all its emulators); unset: by `save_slot`.
  std::function<std::optional<std::string>(std::string_view emulator_key, std::string_view file_name)> slot_of;
};

// The Steam folders the scanners found, in order.
using SteamRoots = std::vector<std::filesystem::path>;

}  // namespace pq::save_sync
