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
  set(props LABELS "${ARG_LABELS}")
  # Large tests each take gigabytes: run them one at a time so a small CI machine cannot run out of memory.
  if("large" IN_LIST ARG_LABELS)
    list(APPEND props RESOURCE_LOCK large_memory)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
