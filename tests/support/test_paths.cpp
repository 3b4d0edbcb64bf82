/*
 * Hands out folder paths from three macros that must be defined when this unit compiles.
 */
#include "support/test_paths.hpp"

namespace pq::testing {

const char* source_folder() { return PQ_TEST_SOURCE_DIR; }
const char* build_folder() { return PQ_TEST_BUILD_DIR; }
const char* testdata_folder() { return PQ_TEST_TESTDATA_DIR; }

}  // namespace pq::testing
