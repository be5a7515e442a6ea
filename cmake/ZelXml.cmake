# Compiled XML documents.
#
#   zel_compile_xml(<out-var> <xml files...>)
#
# Compiles each XML file (relative files are taken from the calling folder) with zel_xmlc into
# <build folder of the caller>/compiled-xml/<file name>, and sets <out-var> to the list of
# compiled files and <out-var>_RESOURCES to "<file name>;<compiled file>" pairs, ready for
# zel_embed_resources(... RESOURCES ${<out-var>_RESOURCES}) in the same folder. A compile error
# fails the build with the file and line.

find_package(EXPAT REQUIRED)

# The compiler as a library as well, so tests can compile documents in process.
add_library(zel_xmlc_lib STATIC
  ${PROJECT_SOURCE_DIR}/tools/xmlc/CXMLCompiler.cpp
  ${PROJECT_SOURCE_DIR}/tools/xmlc/CXMLDecompiler.cpp)
target_include_directories(zel_xmlc_lib PUBLIC ${PROJECT_SOURCE_DIR}/Sources ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(zel_xmlc_lib PUBLIC EXPAT::EXPAT)
target_compile_options(zel_xmlc_lib PRIVATE -Wall -Wextra)

add_executable(zel_xmlc ${PROJECT_SOURCE_DIR}/tools/xmlc/main.cpp)
target_link_libraries(zel_xmlc PRIVATE zel_xmlc_lib)
target_compile_options(zel_xmlc PRIVATE -Wall -Wextra)
zel_build_tool(zel_xmlc)

function(zel_compile_xml out)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/compiled-xml)
  set(outputs "")
  set(resources "")
  set(names "")
  foreach(src IN LISTS ARGN)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name "${src}" NAME)
    if(name IN_LIST names)
      message(FATAL_ERROR "zel_compile_xml: two documents named '${name}'")
    endif()
    list(APPEND names "${name}")
    set(output ${dir}/${name})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND zel_xmlc ${src} -o ${output}
      DEPENDS zel_xmlc ${src}
      COMMENT "Compiling XML document ${name}"
      VERBATIM)
    list(APPEND outputs ${output})
    list(APPEND resources "${name}" ${output})
  endforeach()
  set(${out} ${outputs} PARENT_SCOPE)
  set(${out}_RESOURCES ${resources} PARENT_SCOPE)
endfunction()
