#pragma once
// Desktop notifications.
#include <string>

#include "core/result.hpp"

namespace pq::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status notify(const std::string& app_name, const std::string& title, const std::string& body) = 0;
};

// The desktop's notification service on the session bus.
Notifier& desktop_notifier();

}  // namespace pq::platform
