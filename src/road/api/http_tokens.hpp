#pragma once
// HTTP's token characters, for the request road's client (http_client.cpp).
#include <string_view>

namespace pq::api::detail {

// Whether `s` is a non-empty HTTP token (a method, a header name).
bool is_token(std::string_view s);
// `s` without the blanks (and line ends) around it.
std::string_view trim_blanks(std::string_view s);

}  // namespace pq::api::detail
