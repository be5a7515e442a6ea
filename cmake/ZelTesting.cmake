find_package(GTest REQUIRED)
include(GoogleTest)

# zel_add_test(<binary> LIBS <libs...> SOURCES <files...>)
# One binary per source folder; every TEST in it becomes a CTest test.
function(zel_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()   # a folder without tests yet makes no binary
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zel_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
