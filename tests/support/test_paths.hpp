#pragma once
// Where the checkout, the build and the shared outside test material lie.
// They are compiled into one small unit (test_paths.cpp), not into every
// test's command line, so the compiler cache serves a clone in another
// folder the same objects.
namespace pq::testing {

const char* source_folder();    // the checkout
const char* build_folder();     // the build folder
const char* testdata_folder();  // the shared outside test material (may be absent)

}  // namespace pq::testing

#define PQ_SOURCE_DIR ::pq::testing::source_folder()
#define PQ_TESTDATA_DIR ::pq::testing::testdata_folder()
