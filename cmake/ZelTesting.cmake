find_package(GTest REQUIRED)
include(GoogleTest)

# The test framework's headers are most of what a test file costs the compiler: they are
# precompiled once and every test binary reuses them (a CI machine may have two cores).
option(ZEL_TEST_PCH "Precompile the test framework's headers once for every test binary" ON)

# Test files are compiled with less optimisation than the code they test: their bodies are long
# runs of assertion code that -O2 spends most of the build on and that no test needs fast. Only
# the large tests, whose checks sum billions of values in the test file itself, keep -O1 (and go
# without the precompiled header, built for -O0); under ThreadSanitizer every test file keeps
# -O1, as its authors advise for a usable speed. Under the address sanitizer the test files are
# checked for overflows, leaks and undefined arithmetic, but not for the scope of each temporary
# nor for the null, alignment and dynamic-type checks on every member access: those nearly
# double the build of an assertion, and the code under test, in its own libraries, keeps them all
# but the dynamic-type check, which no code of the bundle has (cmake/ZelOptions.cmake).
function(_zel_test_compile_options name)
  if(ZEL_SANITIZE STREQUAL "address")
    target_compile_options(${name} PRIVATE -O0 -g0 -fno-sanitize-address-use-after-scope
      -fno-sanitize=null,alignment,vptr)
  elseif(ZEL_SANITIZE STREQUAL "thread" OR "large" IN_LIST ARGN)
    target_compile_options(${name} PRIVATE -O1 -g0)
  else()
    target_compile_options(${name} PRIVATE -O0 -g0)
  endif()
  if(ZEL_TEST_PCH)
    # g++ 12 loses the system-header status of the precompiled library code and then reports
    # its string copies as out of bounds or overflowing (false positives, none in our code).
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

if(ZEL_TEST_PCH)
  # An executable like the test binaries, so the header is compiled with their flags (-fPIE).
  set(pchSource ${CMAKE_BINARY_DIR}/generated/zel_test_pch.cpp)
  file(WRITE ${pchSource} "")
  add_executable(zel_test_pch EXCLUDE_FROM_ALL ${pchSource})
  target_link_libraries(zel_test_pch PRIVATE zel_options GTest::gtest GTest::gtest_main GTest::gmock)
  _zel_test_compile_options(zel_test_pch)
  target_precompile_headers(zel_test_pch PRIVATE
    <gtest/gtest.h> <vector> <string> <cmath> <cstring> <cstdint> <thread> <algorithm> <memory>
    <random> <atomic> <chrono> <functional>)
endif()

# Test binaries whose files share file-local names (helpers and fixtures each file wrote for
# itself) are listed here to be compiled one file at a time instead of in unity batches. The
# list is empty: every test binary builds in batches.
set(ZEL_TESTS_WITHOUT_UNITY "")

# zel_add_test(<binary> LIBS <libs...> SOURCES <files...> [LABELS <labels...>] [THREADS <patterns...>]
#              [LARGE <patterns...>] [SMALL_MEMORY] [PROPERTIES <test properties...>])
# One binary per source folder; every TEST in it becomes a CTest test carrying LABELS and PROPERTIES.
# THREADS lists GoogleTest filter patterns (Suite.Name, Suite.*) of the binary's tests that run
# threads against each other: they also carry the label `threads`, which the ThreadSanitizer
# pass runs (`ctest -L threads`). LARGE lists those of a binary of ordinary tests that are
# large: they carry the label `large` and, like every large test, are left out of sanitizer builds.
# SMALL_MEMORY marks a binary whose large tests are long but take little memory (half a GB at most
# at their peak, measured, where the others take gigabytes): they run beside the others instead of
# one at a time.
# Every label gets a target zel_tests_<label> that builds the binaries of its tests, so a run of
# one label builds no more than it needs (scripts/test.sh uses it for `-L <label>`).
function(zel_add_test name)
  cmake_parse_arguments(ARG "SMALL_MEMORY" "" "LIBS;SOURCES;LABELS;THREADS;LARGE;PROPERTIES" ${ARGN})
  # Read by _zel_discover_tests, which this function's scope reaches.
  set(zelSmallMemory ${ARG_SMALL_MEMORY})
  if(NOT ARG_SOURCES)
    return()   # a folder without tests makes no binary
  endif()
  # The ThreadSanitizer pass runs only the tests labelled threads: there a binary is built from
  # the files that hold them (and the files without tests, its fixtures), not from all of them.
  if(ZEL_SANITIZE STREQUAL "thread" AND ARG_THREADS AND NOT "threads" IN_LIST ARG_LABELS)
    _zel_thread_sources(ARG_SOURCES "${ARG_THREADS}" ${ARG_SOURCES})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(NOT name IN_LIST ZEL_TESTS_WITHOUT_UNITY)
    zel_unity(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zel_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  # A binary that can run the effect's signal path starts at the processor's code level, as the
  # module does; the binaries of the FFT alone test each level by itself and keep the baseline.
  if(ARG_LIBS MATCHES "zel_(audio|dsp|ui|product)")
    target_link_libraries(${name} PRIVATE zel_test_code_level)
  endif()
  if(ZEL_TEST_PCH AND NOT ("large" IN_LIST ARG_LABELS AND NOT ZEL_SANITIZE))
    target_precompile_headers(${name} REUSE_FROM zel_test_pch)
  endif()
  _zel_test_compile_options(${name} ${ARG_LABELS})
  # Sanitizer builds run no large test (the sanitizers would multiply their gigabytes), nor a
  # test of other hosts (their processes load the bundle without the sanitizer's runtime, which
  # an instrumented bundle cannot do without): there such a binary is left out of the build and
  # CTest, though it can still be built by name and run by hand.
  if(ZEL_SANITIZE AND ("large" IN_LIST ARG_LABELS OR "hosts" IN_LIST ARG_LABELS))
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(ARG_THREADS OR ARG_LARGE)
    set(apart ${ARG_THREADS} ${ARG_LARGE})
    list(JOIN apart ":" apartFilter)
    if(NOT ZEL_SANITIZE STREQUAL "thread")
      _zel_discover_tests(${name} "-${apartFilter}" "${ARG_LABELS}" ${ARG_PROPERTIES})
    endif()
    if(ARG_THREADS)
      list(JOIN ARG_THREADS ":" threadFilter)
      set(threadLabels ${ARG_LABELS} threads)
      _zel_discover_tests(${name} "${threadFilter}" "${threadLabels}" ${ARG_PROPERTIES})
    endif()
    if(ARG_LARGE AND NOT ZEL_SANITIZE)
      list(JOIN ARG_LARGE ":" largeFilter)
      set(largeLabels ${ARG_LABELS} large)
      _zel_discover_tests(${name} "${largeFilter}" "${largeLabels}" ${ARG_PROPERTIES})
    endif()
  else()
    _zel_discover_tests(${name} "" "${ARG_LABELS}" ${ARG_PROPERTIES})
  endif()
endfunction()

# zel_label_target(<label> <targets...>): the targets are built by zel_tests_<label>; for tests
# added with add_test whose binary zel_add_test did not already tie to the label.
function(zel_label_target label)
  if(NOT TARGET zel_tests_${label})
    add_custom_target(zel_tests_${label})
  endif()
  if(ARGN)
    add_dependencies(zel_tests_${label} ${ARGN})
  endif()
endfunction()

# _zel_thread_sources(<out-var> <patterns> <sources...>): the sources that a binary of only the
# tests matching the GoogleTest patterns needs: files holding a test of a pattern's suite, and
# files holding no test at all. A pattern whose suite has a wildcard keeps every file.
function(_zel_thread_sources out patterns)
  set(suites "")
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
    string(REGEX REPLACE "^.*/" "" suite "${suite}")
    if(suite MATCHES "[*?]" OR suite STREQUAL "")
      set(${out} ${ARGN} PARENT_SCOPE)
      return()
    endif()
    list(APPEND suites ${suite})
  endforeach()
  list(JOIN suites "|" suiteAlternatives)
  set(kept "")
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(READ "${path}" text)
    if(NOT text MATCHES "(^|[^A-Za-z_])(TEST|TEST_F|TEST_P|TYPED_TEST)\\("
       OR text MATCHES "(TEST|TEST_F|TEST_P|TYPED_TEST)\\([ \t\r\n]*(${suiteAlternatives})[ \t\r\n]*,")
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# In a sanitizer build a binary's tests run in one process per filter instead of one process per
# test: starting an instrumented binary costs more than most of its tests, and the sanitizers
# watch the whole run all the same. The plain build keeps a process per test.
function(_zel_discover_tests name filter labels)
  if(ZEL_SANITIZE)
    set(testName ${name})
    if(filter AND NOT filter MATCHES "^-")
      set(testName ${name}.threads)
    endif()
    if(filter)
      add_test(NAME ${testName} COMMAND ${name} --gtest_filter=${filter})
    else()
      add_test(NAME ${testName} COMMAND ${name})
    endif()
    get_target_property(sources ${name} SOURCES)
    list(LENGTH sources cost)
    set_tests_properties(${testName} PROPERTIES LABELS "${labels}" COST ${cost} ${ARGN})
    foreach(label IN LISTS labels)
      zel_label_target(${label} ${name})
    endforeach()
    return()
  endif()
  set(props LABELS "${labels}" ${ARGN})
  # Large tests may each take gigabytes: run them one at a time so a small CI machine cannot run
  # out of memory, unless their binary is marked SMALL_MEMORY. Their cost starts them first, so the
  # others run beside them instead of after them, which would leave the last large ones alone on
  # one core.
  if("large" IN_LIST labels)
    if(NOT zelSmallMemory)
      list(APPEND props RESOURCE_LOCK large_memory)
    endif()
    list(APPEND props COST 1000)
  endif()
  # A parameterised case is named as GoogleTest names it: by the suite's name generator. CMake's
  # "pretty" names put the printed parameter in place of an index only, and leave the whole
  # printout after a generated name (raw bytes, pointers among them, for a struct), so the name
  # would change with every build.
  if(filter)
    gtest_discover_tests(${name} TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
  endif()
  foreach(label IN LISTS labels)
    zel_label_target(${label} ${name})
  endforeach()
endfunction()
