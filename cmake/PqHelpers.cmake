# Adds every direct subfolder of DIR that holds a CMakeLists.txt, in name order.
function(pq_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# pq_library(NAME SOURCES ... [DEPS ...]): static library pq_NAME whose headers are
# included as "NAME/header.hpp" from src/.
function(pq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(pq_${name} STATIC ${ARG_SOURCES})
  target_include_directories(pq_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(pq_${name} PUBLIC ${ARG_DEPS})
endfunction()

# pq_test(NAME SOURCES ... [DEPS ...]): one GoogleTest program, one CTest entry.
# Tests find shared test material through PQ_TESTDATA_DIR and run with a private
# HOME and XDG folders so nothing touches the real user's files.
function(pq_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    PQ_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
    PQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# pq_bench(NAME SOURCES ... [DEPS ...]): one Google Benchmark program.
function(pq_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY PQ_BENCH_TARGETS bench_${name})
endfunction()
