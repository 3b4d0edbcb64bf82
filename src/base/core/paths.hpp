#pragma once
// The program's folders, placed by the XDG base-directory rules.
#include <filesystem>
#include <string_view>

namespace pq {

// The program's identifier: the name of its folders, of its configuration's
// identifier and of its built-in credential namespace.
inline constexpr std::string_view kAppIdentifier = "com.kolvat.pylora-quenfel-desktop";

// $XDG_DATA_HOME (else ~/.local/share) / identifier: the roaming app-data folder.
std::filesystem::path roaming_app_data_dir();
// $XDG_STATE_HOME (else ~/.local/state) / identifier: the local app-data folder.
std::filesystem::path local_app_data_dir();
// local app data / "logs".
std::filesystem::path logs_dir();
// $XDG_CACHE_HOME (else ~/.cache) / identifier.
std::filesystem::path cache_dir();

}  // namespace pq
