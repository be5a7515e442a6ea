# Flags shared by every target of our own code. Third-party code (the VST3 SDK) gets the
# sanitizer flags too, but not our warning set.
add_library(zel_options INTERFACE)
target_compile_options(zel_options INTERFACE -Wall -Wextra)
# No -ftls-model=initial-exec: a module built so asks for static TLS (DF_STATIC_TLS), which takes
# room of glibc's small fixed reserve at every load, room not given back when a library loaded
# after it stays; hosts that add and remove plug-ins run out of it after some twenty cycles.
# The loader makes a thread's block of the module's thread-locals at its first access, with
# malloc: code an audio thread runs keeps what it must know of its thread elsewhere
# (Platform/CThreadMarks.h), so that a first block on a new thread makes no system call.
target_include_directories(zel_options INTERFACE
  ${PROJECT_SOURCE_DIR}/Sources
  ${PROJECT_SOURCE_DIR})
target_compile_definitions(zel_options INTERFACE $<$<BOOL:${ZEL_SYSTEM_ALLOC}>:ZEL_SYSTEM_ALLOC=1>)

if(ZEL_SANITIZE STREQUAL "address")
  # Without optimisation, which halves the instrumented build and keeps reports exact; the
  # signal-processing code keeps -O1 (dsp/CMakeLists.txt) and its hottest kernels -O2
  # (dsp/kernels), or its tests would run for minutes.
  #
  # Every check but one is fatal. The dynamic-type check (vptr) is left out: it reads the C++
  # type information stored before an object's table of virtual functions, and the host's
  # objects the bundle calls (its context, component handler, plug frame, run loop, streams,
  # parameter queues) need have none. A host written in C lays them out as plain structs with
  # tables of function pointers, and the check then takes each call for one on a broken object
  # and ends the host's process. The code of the bundle is the code of the libraries the tests
  # link, so the check is off for all of it, the test files included.
  add_compile_options(-O0 -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The checks' static records hold pointers, which a position-independent executable relocates
  # when it loads: the relocation table is 30 % of a test binary, over a gigabyte of the tree that
  # CI builds beside two others. The executables are linked at a fixed address instead; the
  # bundle stays position-independent.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
elseif(ZEL_SANITIZE STREQUAL "thread")
  # -O1, the least its authors advise for a usable speed: the instrumented libraries build in
  # three fifths of the time -O2 takes, and the tests of the threads label run about as fast.
  add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZEL_SANITIZE must be empty, 'address' or 'thread', not '${ZEL_SANITIZE}'")
endif()

# zel_build_tool(<targets...>): programs the build runs to make resources (image sets, fonts, the
# factory bank, compiled documents). They run one thread, so ThreadSanitizer has nothing to watch
# in their own code, and only slowed it: the image set builder's shape drawing took twice as long.
# Their own files go without the instrumentation; the framework's libraries they link keep it, as
# the tests link the very same archives.
function(zel_build_tool)
  if(ZEL_SANITIZE STREQUAL "thread")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fno-sanitize=thread)
    endforeach()
  endif()
endfunction()

# Linking is a good part of a build of some forty test binaries, three times over in CI; lld
# links them in under half the time of the default linker. Any linker works where it is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZEL_HAVE_LLD)
if(ZEL_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# With lld the module's functions are laid out in the order of product/ModuleLoadOrder.txt
# (product/CMakeLists.txt), which moves functions, and so needs each in a section of its own.
set(ZEL_FUNCTION_SECTIONS $<$<BOOL:${ZEL_HAVE_LLD}>:-ffunction-sections>)

# The 16-byte compare-and-swap of the lock-free stack needs cmpxchg16b.
add_compile_options(-mcx16)

# zel_unity(<targets...>): compiles the targets' files in batches when ZEL_UNITY is on. Files
# with compile options or definitions of their own are compiled alone by CMake.
function(zel_unity)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${ZEL_UNITY} UNITY_BUILD_BATCH_SIZE ${ZEL_UNITY_BATCH})
  endforeach()
endfunction()

# Adds a static library of one layer; sources are listed by the folder's own CMakeLists.txt.
function(zel_add_layer name)
  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC zel_options)
  target_compile_options(${name} PRIVATE ${ZEL_FUNCTION_SECTIONS})
  zel_unity(${name})
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _zel_finish_layer ${name})")
endfunction()

# A layer whose folder has no sources is a linkable library all the same: it gets an empty one.
function(_zel_finish_layer name)
  get_target_property(sources ${name} SOURCES)
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/generated/${name}_empty.cpp)
    file(WRITE ${stub} "")
    target_sources(${name} PRIVATE ${stub})
  endif()
endfunction()
