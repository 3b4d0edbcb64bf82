#pragma once
// What a feature works with: the signed-in session's access, the sink of
// events to the web interface, the clock and the roaming app-data folder.
// The application builds one and hands it to every feature; tests build
// their own around fakes. The referenced objects outlive the context.
#include <filesystem>
#include <string_view>

#include "api/events.hpp"
#include "api/session_access.hpp"
#include "core/clock.hpp"

namespace pq::api {

struct FeatureContext {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::FeatureContext";

  SessionAccess& session;
  EventSink& events;
  const Clock& clock;
  std::filesystem::path app_data;
};

}  // namespace pq::api
