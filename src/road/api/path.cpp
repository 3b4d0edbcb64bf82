/*
 * Walks a pattern once, swapping each {} for an encoded id, and appends encoded pairs to a path as
 * its query. A wrong number of ids panics, while an empty id comes back as an error.
 */
#include "api/path.hpp"

#include "core/encoding.hpp"
#include "core/panic.hpp"

namespace pq::api {

std::string encode_path_id(std::string_view id) {
  // Dots are unreserved in URLs, so ordinary percent-encoding would leave these two ids as they
  // are.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return percent_encode_path_segment(id);
}

namespace detail {

Result<std::string> fill_path(std::string_view pattern, const std::vector<std::string>& ids) {
  std::string out;
  out.reserve(pattern.size() + 40 * ids.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next >= ids.size()) panic("api_path: more placeholders than ids in " + std::string(pattern));
      if (ids[next].empty()) return err("Invalid identifier for the request path");
      out += encode_path_id(ids[next++]);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  if (next != ids.size()) panic("api_path: more ids than placeholders in " + std::string(pattern));
  return out;
}

}  // namespace detail

std::string with_query(std::string path, std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  // A path that already has a query goes on with &: "/a?x=1" and the pair k, v give "/a?x=1&k=v".
  char sep = path.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : params) {
    path += sep;
    path += percent_encode_query(key);
    path += '=';
    path += percent_encode_query(value);
    sep = '&';
  }
  return path;
}

}  // namespace pq::api
