#pragma once
// How an installed item is started, and the backend's answer to marking an
// owned game uninstalled.
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace pq::records {

enum class LaunchKind { Uri, Exe };

// `value` is the URI or the executable, as `kind` says.
struct LaunchSpec {
  LaunchKind kind = LaunchKind::Uri;
  std::string value;
  std::vector<std::string> args;
  bool operator==(const LaunchSpec&) const = default;
};

// Decoded and then dropped: callers only care that it decoded.
struct MarkUninstalledResponse {
  std::string id;
  bool installed = false;
};

constexpr auto json_describe(json::Of<LaunchKind>) {
  return json::unit_enum<LaunchKind>("LaunchKind", {{LaunchKind::Uri, "uri"}, {LaunchKind::Exe, "exe"}});
}

constexpr auto json_describe(json::Of<LaunchSpec>) {
  using R = LaunchSpec;
  return json::record<R>("LaunchSpec", json::required("kind", &R::kind), json::required("value", &R::value),
                         json::defaulted("args", &R::args));
}

constexpr auto json_describe(json::Of<MarkUninstalledResponse>) {
  using R = MarkUninstalledResponse;
  return json::record<R>("MarkUninstalledResponse", json::required("id", &R::id),
                         json::required("installed", &R::installed));
}

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::LaunchKind);
PQ_JSON_DECLARE_CODEC(pq::records::LaunchSpec);
PQ_JSON_DECLARE_CODEC(pq::records::MarkUninstalledResponse);
