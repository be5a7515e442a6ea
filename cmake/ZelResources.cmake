# Embedded resource tables.
#
#   zel_embed_resources(<target> SYMBOL <table symbol> [RESOURCES <name> <file> [<name> <file> ...]])
#
# Generates a source that defines `const zel::CResourceRow <table symbol>[]` holding each file
# under its resource name (16-byte aligned blocks: u32 size, then the bytes) and adds it to
# <target>. Relative files are taken from the calling folder. Resource names are used exactly as
# given ("../../../Gfx/Fonts/base.fnt" is a name, not a path) and must not contain ';'.

add_executable(zel_embed_resources ${PROJECT_SOURCE_DIR}/tools/embed_resources.cpp)
target_compile_options(zel_embed_resources PRIVATE -Wall -Wextra)
zel_build_tool(zel_embed_resources)

function(zel_embed_resources target)
  cmake_parse_arguments(ARG "" "SYMBOL" "RESOURCES" ${ARGN})
  if(NOT ARG_SYMBOL)
    message(FATAL_ERROR "zel_embed_resources(${target}): SYMBOL is required")
  endif()
  list(LENGTH ARG_RESOURCES n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "zel_embed_resources(${target}): RESOURCES takes pairs of <name> <file>")
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(manifest ${dir}/${ARG_SYMBOL}.manifest)
  set(output ${dir}/${ARG_SYMBOL}.cpp)
  set(text "")
  set(files "")
  set(i 0)
  while(i LESS n)
    list(GET ARG_RESOURCES ${i} name)
    math(EXPR j "${i} + 1")
    list(GET ARG_RESOURCES ${j} file)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND text "${name}\t${file}\n")
    list(APPEND files ${file})
    math(EXPR i "${i} + 2")
  endwhile()
  # Written only when it changes, so reconfiguring does not rebuild the table.
  if(EXISTS ${manifest})
    file(READ ${manifest} old)
  else()
    set(old "<none>")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${manifest} "${text}")
  endif()

  add_custom_command(
    OUTPUT ${output}
    COMMAND zel_embed_resources ${manifest} ${output} ${ARG_SYMBOL}
    DEPENDS zel_embed_resources ${manifest} ${files}
    COMMENT "Embedding resources: ${ARG_SYMBOL}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} TARGET_DIRECTORY ${target} PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/Sources)
endfunction()
