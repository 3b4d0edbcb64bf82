#pragma once
// Loading the public test vectors under the shared test-data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "support/test_paths.hpp"

namespace pq::testing {

// PQ_TESTDATA_DIR in the environment overrides the built-in folder, so a
// checkout outside the usual layout can still run against the data.
inline std::filesystem::path testdata_dir() {
  if (const char* env = std::getenv("PQ_TESTDATA_DIR"); env && *env) return env;
  return PQ_TESTDATA_DIR;
}

inline std::optional<nlohmann::json> load_vectors(const std::string& relative) {
  const std::filesystem::path path = testdata_dir() / relative;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in);
}

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto b = hex_decode(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(std::vector<std::uint8_t>{});
}

}  // namespace pq::testing

#define PQ_LOAD_VECTORS_OR_SKIP(var, relative)                           \
  auto var##_opt = ::pq::testing::load_vectors(relative);                \
  if (!var##_opt) GTEST_SKIP() << "test data " << relative << " absent"; \
  const nlohmann::json& var = *var##_opt
