#pragma once
// The sign-in state's options as the program fills them, for the tests of the
// sign-in layer itself (tests of what stands above it use app_fixture.hpp).
#include <functional>

#include "api/backend.hpp"
#include "auth/auth_state.hpp"
#include "auth/session_cache.hpp"
#include "core/clock.hpp"

namespace pq::testing {

// The settings `config`, sessions in `cache`, backend requests through
// `backend`, the clock `clock` (the system clock when null). Each referenced
// object outlives the state.
inline auth::AuthState::Options auth_state_options(auth::AuthConfig config, auth::SessionCache& cache,
                                                   api::Backend& backend, const Clock* clock = nullptr) {
  auth::AuthState::Options options;
  options.config = std::move(config);
  options.cache = &cache;
  options.backend = &backend;
  options.clock = clock;
  return options;
}

// A backend whose requests go to `origin` + "/api" (a fake backend on loopback).
inline api::Backend::Options backend_at(const std::string& origin) {
  api::Backend::Options options;
  options.base = origin + "/api";
  return options;
}

}  // namespace pq::testing
