#pragma once
// The catalogue commands that have no body in the command table yet: the
// only ones the agreement and the command sweep let go without one. Empty
// once the catalogue is closed.
#include <set>
#include <string_view>

namespace pq::testing {

inline const std::set<std::string_view> kCommandsWithoutBodyYet = {
    "download_data_export",  // lands with the data export's download
};

}  // namespace pq::testing
