#pragma once
// The parts of the address checks the request road's client uses itself
// (the checks callers use, refuse_url and is_public_ip, are declared in
// http_client.hpp).
#include <curl/curl.h>

#include <string_view>

namespace pq::api::detail {

// The part of a URL that decides its verdict: "scheme://authority/"; empty
// when the URL has no such prefix, or a rest that could fail to parse.
std::string_view verdict_prefix(std::string_view url);
// Points `parsed`, which holds `last` parsed whole, at `url` by setting only
// its path and query where that gives what a whole parse gives; false when
// it does not apply or fails.
bool set_rest_only(CURLU* parsed, std::string_view last, std::string_view url);
// curl's socket opener for the clients that reach public peers alone: a
// connection to a non-public address is refused before it is made.
curl_socket_t open_public_socket(void*, curlsocktype purpose, curl_sockaddr* address);

}  // namespace pq::api::detail
