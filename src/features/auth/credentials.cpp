#include "auth/credentials.hpp"

#include <mutex>

namespace pq::auth {

namespace {

std::mutex identifier_mutex;
std::optional<std::string> stored_identifier;

}  // namespace

std::string service_name_for(std::string_view identifier) {
  std::string name(platform::kCredentialService);
  if (identifier != kBuiltInIdentifier) {
    name += '@';
    name += identifier;
  }
  return name;
}

void store_app_identifier(std::string_view identifier) {
  std::lock_guard lock(identifier_mutex);
  if (!stored_identifier) stored_identifier = std::string(identifier);
}

std::string effective_app_identifier() {
  std::lock_guard lock(identifier_mutex);
  return stored_identifier ? *stored_identifier : std::string(kBuiltInIdentifier);
}

std::string credential_service_name() { return service_name_for(effective_app_identifier()); }

}  // namespace pq::auth
