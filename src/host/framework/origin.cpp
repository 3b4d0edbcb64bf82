#include "framework/origin.hpp"

namespace pq::fw {

bool is_own_origin(const url::Url& url) {
  return url.scheme() == kAssetScheme && url.host() == kAssetHost && !url.port();
}

bool is_own_origin_header(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  auto parsed = url::Url::parse(value);
  return parsed && is_own_origin(*parsed);
}

}  // namespace pq::fw
