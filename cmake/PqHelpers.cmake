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

# pq_library(NAME SOURCES ... [DEPS ...]): library pq_NAME whose headers are
# included as "NAME/header.hpp". It exports its own headers and no others: its
# include folder in the build tree holds one link, NAME, to its source folder, so
# a file reaches another library's headers only by linking that library. DEPS
# are the libraries its files include; the layering check holds them to that.
#
# It is static, or shared in a build with the tests (PQ_SHARED_LIBS): the ~150
# test programs then each link their own units against the libraries instead
# of copying every library they use into themselves, which took most of a
# fresh build's link time (about 340 s of processor time, now about 60). The
# launcher stays one self-contained program in every build
# (pq_program_from_objects).
function(pq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(pq_${name} ${PQ_LIBRARY_TYPE} ${ARG_SOURCES})
  pq_export_headers(pq_${name} ${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(pq_${name} PUBLIC ${ARG_DEPS})
  pq_reuse_pch(pq_${name} pq_pch_lib)
  # Deferred to the end of the folder: its CMakeLists may add sources later.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL pq_batch_sources [[pq_${name}]])")
endfunction()

# pq_sub_floor(NAME FOLDER SOURCES ...): the sources of FOLDER, a subfolder of
# library pq_NAME ("." for its own folder), given as names within it. A
# library whose folders are sub-floors declares each once, bottom to top: a
# file includes files of its own sub-floor or of one declared before, and the
# layering check refuses an include of one declared after.
function(pq_sub_floor name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    if(folder STREQUAL ".")
      list(APPEND sources ${source})
    else()
      list(APPEND sources ${folder}/${source})
    endif()
  endforeach()
  target_sources(pq_${name} PRIVATE ${sources})
  set_property(TARGET pq_${name} APPEND PROPERTY PQ_SUB_FLOORS ${folder})
endfunction()

# pq_tool(NAME SOURCES ... [DEPS ...]): a program of src/tools built from the
# libraries. It exports no headers; the layering check reads its folder and
# DEPS like a library's.
function(pq_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY PQ_LIBRARY_FOLDERS "${name}=${relative}")
endfunction()

# pq_batch_sources(TARGET): compiles TARGET's sources in batches, each batch one
# generated unit that includes a few sources. Most of a unit's processor time
# goes to parsing the same headers and generating the same template code
# (results, coroutine frames, codecs) that its neighbours generate again; a
# batch does that once. Command files stay units of their own, so editing one
# recompiles only it. A batch names its sources relative to itself, so a clone
# in another folder hits the compiler cache. Names at file scope (in anonymous
# namespaces too) must therefore be unique within a library or test program.
function(pq_batch_sources target)
  if(NOT PQ_BATCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/batches)
  set(index 0)
  set(members "")
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT path MATCHES "\\.cpp$" OR path MATCHES "_commands\\.cpp$" OR NOT EXISTS ${path})
      continue()
    endif()
    # A source with definitions of its own keeps them in a unit of its own, as
    # does one marked PQ_OWN_UNIT (one every program links, alone).
    get_source_file_property(own_definitions ${path} COMPILE_DEFINITIONS)
    get_source_file_property(own_unit ${path} PQ_OWN_UNIT)
    if(own_definitions OR own_unit)
      continue()
    endif()
    list(APPEND members ${path})
  endforeach()
  list(LENGTH members total)
  if(total LESS 2)
    return()
  endif()
  # A batch holds at most PQ_BATCH_SIZE sources and PQ_BATCH_CODECS record
  # codec definitions: each definition costs a few seconds, and a unit stays
  # under a minute of processor time. The sources are shared evenly between
  # as few batches as that takes (18 sources make two of 9, not 12 and 6).
  math(EXPR needed "(${total} + ${PQ_BATCH_SIZE} - 1) / ${PQ_BATCH_SIZE}")
  math(EXPR per_batch "(${total} + ${needed} - 1) / ${needed}")
  set(made "")
  set(groups "")
  set(group "")
  set(codecs 0)
  foreach(path IN LISTS members)
    file(STRINGS ${path} defined REGEX "^PQ_JSON_DEFINE_CODEC")
    list(LENGTH defined own)
    list(LENGTH group size)
    math(EXPR sum "${codecs} + ${own}")
    if(size GREATER 0 AND sum GREATER PQ_BATCH_CODECS)
      string(REPLACE ";" "|" joined "${group}")
      list(APPEND groups "${joined}")
      set(group "")
      set(codecs 0)
    endif()
    list(APPEND group ${path})
    math(EXPR codecs "${codecs} + ${own}")
    list(LENGTH group size)
    if(size EQUAL per_batch)
      string(REPLACE ";" "|" joined "${group}")
      list(APPEND groups "${joined}")
      set(group "")
      set(codecs 0)
    endif()
  endforeach()
  if(group)
    string(REPLACE ";" "|" joined "${group}")
    list(APPEND groups "${joined}")
  endif()
  foreach(joined IN LISTS groups)
    string(REPLACE "|" ";" group "${joined}")
    list(LENGTH group size)
    if(size LESS 2)
      continue()
    endif()
    set(text "// Generated: one unit compiling these sources together.\n")
    foreach(path IN LISTS group)
      file(RELATIVE_PATH relative ${dir} ${path})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(file ${dir}/${target}_${index}.cpp)
    math(EXPR index "${index} + 1")
    set(old "")
    if(EXISTS ${file})
      file(READ ${file} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${file} "${text}")
    endif()
    set_source_files_properties(${group} PROPERTIES HEADER_FILE_ONLY ON)
    # A batch includes sources, so GCC takes their anonymous types for a
    # header's and warns about each coroutine frame that holds one.
    set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    target_sources(${target} PRIVATE ${file})
    list(APPEND made ${file})
  endforeach()
  # Batches left from an earlier, longer list of sources.
  file(GLOB old_batches ${dir}/${target}_[0-9]*.cpp)
  foreach(old_batch IN LISTS old_batches)
    if(NOT old_batch IN_LIST made)
      file(REMOVE ${old_batch})
    endif()
  endforeach()
endfunction()

# Makes the headers of FOLDER reachable from TARGET and its users as "NAME/...".
# The layering check reads the list of libraries and folders this records.
function(pq_export_headers target name folder)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  # A link left from before the folder moved is replaced.
  set(current "")
  if(IS_SYMLINK ${root}/${name})
    file(READ_SYMLINK ${root}/${name} current)
  endif()
  if(NOT current STREQUAL folder)
    file(REMOVE ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
  set_property(GLOBAL APPEND PROPERTY PQ_LIBRARY_FOLDERS "${target}=${relative}")
endfunction()

# The standard library, Asio and fmt make up most of what every translation unit
# parses: they are parsed once, in three precompiled headers (one for libraries,
# built position-independent, one for test programs, one for benchmark
# programs), and reused by every target.
# Project headers stay out, so editing one never rebuilds the world.
set(PQ_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <compare> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex> <optional>
  <set> <span> <sstream> <string> <string_view> <system_error> <thread> <tuple> <type_traits>
  <unordered_map> <utility> <variant> <vector>
  <fmt/format.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/associated_executor.hpp> <boost/asio/async_result.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>)

function(pq_reuse_pch target holder)
  if(PQ_PCH AND TARGET ${holder})
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
  pq_link_boost_sources(${target})
endfunction()

# Asio's functions compile once, in pq_net (src/base/net/boost_sources.cpp),
# and every unit that includes Asio refers to a few of them (its error
# categories, at start-up). Through the precompiled header every unit does, so
# every library, test and benchmark links pq_net itself: for linking only, so
# its headers stay out of reach (the layering check reads the project
# libraries among the direct dependencies, and this is none). A library
# hands it on to the programs that link it.
function(pq_link_boost_sources target)
  if(target STREQUAL "pq_net")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE $<LINK_ONLY:pq_net>)
  else()
    # Its own link needs them, and so does a program that links it and
    # includes Asio itself without these helpers (a test's child program).
    target_link_libraries(${target} PUBLIC $<LINK_ONLY:pq_net>)
  endif()
endfunction()

function(pq_pch_holders)
  if(NOT PQ_PCH)
    return()
  endif()
  add_library(pq_pch_lib STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/pch.cpp)
  target_link_libraries(pq_pch_lib PUBLIC Boost::headers fmt::fmt)
  target_precompile_headers(pq_pch_lib PRIVATE ${PQ_PCH_HEADERS})
  # The programs': GoogleTest's headers join the test programs' one only; a
  # benchmark that saw them would find two namespaces named testing.
  if(PQ_BUILD_TESTS)
    add_executable(pq_pch_test ${PROJECT_SOURCE_DIR}/cmake/pch/pch_main.cpp)
    # GoogleTest's headers read the definition its targets add
    # (GTEST_HAS_PTHREAD): GCC refuses a precompiled header made under other
    # definitions than the unit's.
    target_link_libraries(pq_pch_test PRIVATE Boost::headers fmt::fmt GTest::gtest GTest::gmock)
    target_precompile_headers(pq_pch_test PRIVATE ${PQ_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    pq_link_boost_sources(pq_pch_test)
  endif()
  if(PQ_BUILD_BENCH)
    add_executable(pq_pch_bench ${PROJECT_SOURCE_DIR}/cmake/pch/pch_main.cpp)
    target_link_libraries(pq_pch_bench PRIVATE Boost::headers fmt::fmt)
    target_precompile_headers(pq_pch_bench PRIVATE ${PQ_PCH_HEADERS})
    set_target_properties(pq_pch_bench PROPERTIES PQ_UNINSTRUMENTED ON)
    pq_link_boost_sources(pq_pch_bench)
  endif()
endfunction()

# pq_test(NAME SOURCES ... [DEPS ...]): one GoogleTest program, one CTest entry.
# Tests find the checkout, the build and the shared test material through
# support/test_paths.hpp, and run with a private HOME and XDG folders so
# nothing touches the real user's files.
function(pq_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} pq_test_paths GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  pq_reuse_pch(test_${name} pq_pch_test)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL pq_batch_sources [[test_${name}]])")
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# The folders tests read, in one unit: absolute paths on every test's command
# line would keep the compiler cache from serving a clone in another folder.
function(pq_test_paths)
  add_library(pq_test_paths STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_paths.cpp)
  target_include_directories(pq_test_paths PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(pq_test_paths PRIVATE
    PQ_TEST_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
    PQ_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PQ_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# pq_bench(NAME SOURCES ... [DEPS ...]): one Google Benchmark program.
function(pq_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  # Compiled, never run, in the test build: without the sanitizers' checks.
  set_target_properties(bench_${name} PROPERTIES PQ_UNINSTRUMENTED ON)
  pq_reuse_pch(bench_${name} pq_pch_bench)
  set_property(GLOBAL APPEND PROPERTY PQ_BENCH_TARGETS bench_${name})
endfunction()

# Writes FILE: one line per library or tool, "target folder dep dep ...", with
# the project's libraries among its direct dependencies, then for a library
# with sub-floors "| floor floor ...", bottom to top.
function(pq_write_layering file)
  get_property(entries GLOBAL PROPERTY PQ_LIBRARY_FOLDERS)
  set(text "")
  foreach(entry IN LISTS entries)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 folder)
    get_target_property(deps ${target} LINK_LIBRARIES)
    set(own "")
    foreach(dep IN LISTS deps)
      if(dep MATCHES "^pq_")
        list(APPEND own ${dep})
      endif()
    endforeach()
    list(JOIN own " " own)
    # A library with sub-floors: "| floor floor ...", bottom to top.
    get_target_property(floors ${target} PQ_SUB_FLOORS)
    if(floors)
      list(JOIN floors " " floors)
      string(APPEND own " | ${floors}")
    endif()
    string(APPEND text "${target} ${folder} ${own}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# pq_program_from_objects(PROGRAM ROOT): links PROGRAM from one static archive
# of the units of ROOT and of every project library ROOT needs, as the build
# without shared libraries links it, so a shared-library build checks the
# same program (what it exports, what it holds). Outside libraries come in
# as ROOT's libraries bring them. Runs once every target is defined.
function(pq_program_from_objects program root)
  if(NOT PQ_SHARED_LIBS)
    target_link_libraries(${program} PRIVATE ${root})
    return()
  endif()
  # main.cpp compiles against ROOT's headers and those it reaches.
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${program} APPEND PROPERTY ${property} $<TARGET_PROPERTY:${root},INTERFACE_${property}>)
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL pq_program_archive [[${program}]] [[${root}]])")
endfunction()

function(pq_program_archive program root)
  set(todo ${root})
  set(seen "")
  set(objects "")
  set(outside "")
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    set(own OFF)
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(type ${item} TYPE)
      if(NOT imported AND type MATCHES "^(SHARED|STATIC)_LIBRARY$")
        set(own ON)
      endif()
    endif()
    if(NOT own)
      list(APPEND outside ${item})
      continue()
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${item}>)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${item} ${property})
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endforeach()
  endwhile()
  add_library(${program}_units STATIC ${objects})
  target_link_libraries(${program}_units INTERFACE ${outside})
  target_link_libraries(${program} PRIVATE ${program}_units)
endfunction()
