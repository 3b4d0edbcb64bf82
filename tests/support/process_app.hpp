#pragma once
// The one assembled application a test program keeps for all its suites
// (process-wide cells keep the first application they are given). It is
// stopped after the last test, so its runtime's threads are done before its
// folder is removed.
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace pq::testing {

inline AssembledApp* new_process_app() {
  struct StopAtEnd : ::testing::Environment {
    explicit StopAtEnd(AssembledApp* a) : app(a) {}
    void TearDown() override { delete app; }
    AssembledApp* app;
  };
  auto* app = new AssembledApp;
  ::testing::AddGlobalTestEnvironment(new StopAtEnd(app));
  return app;
}

}  // namespace pq::testing
