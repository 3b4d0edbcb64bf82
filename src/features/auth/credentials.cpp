#include "auth/credentials.hpp"

namespace pq::auth {

std::string service_name_for(std::string_view identifier) {
  std::string name(platform::kCredentialService);
  if (identifier != kBuiltInIdentifier) {
    name += '@';
    name += identifier;
  }
  return name;
}

}  // namespace pq::auth
