/*
 * Builds the request paths and query strings the store sends, and formats the doubles that go into
 * them. Free text is percent-encoded before it joins a query, while ids and slugs that form a path
 * segment go through api::api_path, which can refuse them; those builders return a Result and the
 * others a plain string. Nothing here sends a request or keeps state between calls.
 */
#include "store/request.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/encoding.hpp"
#include "core/white_space.hpp"

namespace pq::store {

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, as d.ddde±x, laid out without the exponent.
  char buf[64];
  // Without a precision argument to_chars gives the shortest text that reads back to the same
  // double, at most 24 characters, so the buffer cannot run out.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // The exponent text keeps its sign, as in "+01", which atoi accepts. The copy into a string
  // gives atoi the terminating null that the view lacks.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero leaves early with its sign kept, so -0.0 becomes "-0".
  if (digits == "0") return out + "0";
  // The decimal point sits after digit number exponent + 1.
  const int point = exponent + 1;
  // Three layouts by where the point falls: 1e-7 has point -6 and gets six zeros after "0.", 1500
  // has digits "15" and point 4 and gets two zeros appended, and 12.5 has digits "125" and point 2
  // and is split.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

Result<std::string> cart_item_path(std::string_view cart_item_id) {
  if (cart_item_id == "all") return err("Invalid identifier for the request path");
  return api::api_path("/store/cart/{}", cart_item_id);
}

std::string search_path(std::string_view query, std::int32_t limit) {
  return "/store/search?q=" + percent_encode_query(query) + "&limit=" + std::to_string(limit);
}

std::string browse_path(std::int32_t page, std::int32_t limit, const std::optional<BrowseStoreFilters>& filters) {
  std::string path = "/store/browse?page=" + std::to_string(page) + "&limit=" + std::to_string(limit);
  if (!filters) return path;
  const BrowseStoreFilters& f = *filters;
  if (f.tags) path += "&tags=" + percent_encode_query(*f.tags);
  // A filter that is set is sent even when it is zero, so a price_min of 0 still adds
  // "&priceMin=0"; only an unset one is left out.
  if (f.price_min) path += "&priceMin=" + plain_decimal(*f.price_min);
  if (f.price_max) path += "&priceMax=" + plain_decimal(*f.price_max);
  if (f.min_rating) path += "&minRating=" + plain_decimal(*f.min_rating);
  if (f.sort_by) path += "&sortBy=" + percent_encode_query(*f.sort_by);
  // Unset and false are treated alike: the parameter is either "true" or absent.
  if (f.only_discounted.value_or(false)) path += "&onlyDiscounted=true";
  if (f.only_anticipated.value_or(false)) path += "&onlyAnticipated=true";
  if (f.search) {
    // Trimmed before the check, so a search of nothing but white space adds no q parameter.
    std::string_view search = trim_white_space(*f.search);
    if (!search.empty()) path += "&q=" + percent_encode_query(search);
  }
  return path;
}

Result<std::string> collection_path(std::string_view slug, std::optional<std::int32_t> limit,
                                    std::optional<std::int32_t> offset) {
  // A limit of 100 becomes 48 and a limit of 0 becomes 1, not the default of 24, which applies
  // only when no limit is given.
  const std::int32_t page_size = limit ? std::clamp(*limit, 1, 48) : 24;
  const std::int32_t skip = offset ? std::max(*offset, 0) : 0;
  PQ_TRY(auto path, api::api_path("/store/collections/{}", slug));
  return path + "?limit=" + std::to_string(page_size) + "&offset=" + std::to_string(skip);
}

std::string games_friends_path(std::string_view game_ids) {
  std::string path = "/store/games/friends?gameIds=";
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = game_ids.find(',', start);
    // Encoding the whole list at once could escape the commas that separate the ids. Empty pieces
    // are kept, so "a,,b" keeps both commas.
    path += percent_encode_query(game_ids.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    path += ',';
    start = comma + 1;
  }
  return path;
}

}  // namespace pq::store
