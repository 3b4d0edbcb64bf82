#pragma once
// What the catalogue still lacks: the commands that have no body in the
// command table yet, the only ones the agreement and the command sweep let
// go without one, and what the development service does not serve yet.
// Empty once the catalogue is closed.
#include <set>
#include <string_view>

namespace pq::testing {

inline const std::set<std::string_view> kCommandsWithoutBodyYet = {
    "download_data_export",  // lands with the data export's download
};

// The backend requests of built commands that the development service has
// no route for yet ("METHOD path"): they come with the same feature.
inline const std::set<std::string_view> kRequestsNotServedYet = {
    "GET /api/account/export",
    "POST /api/account/export",
};

}  // namespace pq::testing
