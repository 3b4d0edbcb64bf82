#pragma once

#include <string_view>

namespace pq::save_sync {

// The log target of every cloud-save line.
inline constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::save_sync";

}  // namespace pq::save_sync
