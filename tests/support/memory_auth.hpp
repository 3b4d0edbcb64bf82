#pragma once
// Sign-in services for tests that assemble the whole application: an
// in-memory credential store and a roster file in the test's own folder, so
// no test reaches the user's keyring or files.
#include <filesystem>
#include <memory>
#include <string>

#include "app/auth_commands.hpp"
#include "auth/roster.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/credential_store.hpp"

namespace pq::testing {

inline app::AuthServices memory_auth_services(const std::filesystem::path& dir,
                                              auth::AuthConfig config = auth::AuthConfig{"https://sign-in.example.test",
                                                                                         "pylora-desktop",
                                                                                         "https://api.example.test"}) {
  return app::make_auth_services(std::make_unique<platform::MemoryCredentialStore>(),
                                 auth::RosterFile(dir, [] { return std::string("com.example.test"); }),
                                 std::move(config));
}

}  // namespace pq::testing
