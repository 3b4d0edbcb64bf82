#pragma once
// Building backend paths. Every identifier put into a path goes through here:
// it becomes exactly one percent-encoded path segment, so an id can never
// change which endpoint is called ("a/b", "..", "?x" stay inside the segment).
//
//   PQ_CO_TRY(auto path, api_path("/cloud-saves/{}/versions", save_id));
//   auto url = with_query("/store/browse", {{"q", text}, {"page", "2"}});
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace pq::api {

namespace detail {
inline std::string path_arg(std::string_view s) { return std::string(s); }
inline std::string path_arg(const std::string& s) { return s; }
inline std::string path_arg(const char* s) { return std::string(s); }
inline std::string path_arg(const Uuid& u) { return u.to_string(); }
template <std::integral I>
std::string path_arg(I i) {
  return std::to_string(i);
}
Result<std::string> fill_path(std::string_view pattern, const std::vector<std::string>& ids);
}  // namespace detail

// Replaces each "{}" of the pattern, in order, with one encoded segment. An
// empty id is refused ("Invalid identifier for the request path"): it would
// drop a segment and reach another endpoint. The number of ids must match the
// placeholders.
template <class... A>
Result<std::string> api_path(std::string_view pattern, const A&... ids) {
  return detail::fill_path(pattern, std::vector<std::string>{detail::path_arg(ids)...});
}

// Appends a query string with every key and value percent-encoded.
std::string with_query(std::string path, std::initializer_list<std::pair<std::string_view, std::string_view>> params);

// The one segment an id becomes: percent-encoded, with "." and ".." written
// as %2E so no dot segment reaches the URL.
std::string encode_path_id(std::string_view id);

}  // namespace pq::api
