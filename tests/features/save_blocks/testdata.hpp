#pragma once
// Where the shared outside test material lies: PQ_TESTDATA_DIR from the
// environment when set, else the folder the build names.
#include <cstdlib>
#include <filesystem>
#include "support/test_paths.hpp"

namespace pq::testing {

inline std::filesystem::path testdata_dir() {
  if (const char* env = std::getenv("PQ_TESTDATA_DIR"); env && *env) return env;
  return PQ_TESTDATA_DIR;
}

}  // namespace pq::testing
