# One static library per source layer. Sources are picked up from the layer's
# folder (and its subfolders), so adding a file needs no edit here.

set(POMAREL_SRC_ROOT "${CMAKE_SOURCE_DIR}/src")
set(POMAREL_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${CMAKE_CURRENT_LIST_DIR}/PomarelPrecompiled.cmake")

function(pomarel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(POMAREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# pomarel_source_check(<target> <name> <folder> <script> <comment> [-D<var>=<value>...])
# Runs cmake/<script> over the sources under <folder> (an absolute path)
# before <target> builds, again whenever one of them changes; the script fails
# the build with the places it refuses.
function(pomarel_source_check target name folder script comment)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${folder}" ${ARGN} "-DSTAMP=${stamp}"
            -P "${POMAREL_CMAKE_DIR}/${script}"
    DEPENDS ${checked} "${POMAREL_CMAKE_DIR}/${script}"
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${target}_${name} DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_${name})
endfunction()

# pomarel_await_check(<target> <folder>)
# The build of <target> fails when a source under <folder> awaits anything but
# a named local (CheckAwaitOperands.cmake says why).
function(pomarel_await_check target folder)
  pomarel_source_check(${target} awaits "${folder}" CheckAwaitOperands.cmake
    "Checking that every co_await in ${folder} takes a named local")
endfunction()

# pomarel_layer(<target> <folder> [LINK <libs...>] [ABOVE <folders...>])
# A layer with no sources yet is an interface library that only forwards its links.
# ABOVE names the folders of the layers above this one: the build fails when a
# file of this layer includes a header from one of them.
function(pomarel_layer target folder)
  cmake_parse_arguments(ARG "" "" "LINK;ABOVE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${POMAREL_SRC_ROOT}/${folder}/*.cpp"
    "${POMAREL_SRC_ROOT}/${folder}/*.h"
    "${POMAREL_SRC_ROOT}/${folder}/*.qrc")
  list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.qrc$")
  if(sources)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${POMAREL_SRC_ROOT}/${folder}/*.h")
    add_library(${target} STATIC ${sources} ${headers})
    # Automoc runs again only when a file it already knew changes, so a
    # header added since the last build (found by the glob above) would get
    # no moc file and the link would fail. When the list of headers changes,
    # its last run is forgotten and it runs again.
    string(SHA1 header_list "${headers}")
    if(NOT header_list STREQUAL "${POMAREL_HEADER_LIST_${target}}")
      file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
      set(POMAREL_HEADER_LIST_${target} "${header_list}" CACHE INTERNAL "")
    endif()
    target_include_directories(${target} PUBLIC "${POMAREL_SRC_ROOT}")
    target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
    target_link_libraries(${target} PUBLIC ${ARG_LINK})
    pomarel_warnings(${target})
    # The layers above Platform compile with the same flags (Qt's come from
    # Platform, publicly; Platform alone adds its own private ones), so one
    # precompiled header serves all those that use the same headers: each is
    # some 150 MB on disk, in the build and again in ccache.
    set(header_sets POMAREL_PCH_CORE)
    if(folder MATCHES "^(UI|PomarelApp)$")
      set(kind widgets)
      list(APPEND header_sets POMAREL_PCH_WIDGETS)
    elseif(folder STREQUAL "Platform")
      set(kind platform)
    else()
      set(kind core)
    endif()
    get_property(first GLOBAL PROPERTY POMAREL_LAYER_PCH_${kind})
    if(first)
      pomarel_reuse_precompiled(${target} ${first})
    else()
      pomarel_precompile(${target} ${header_sets})
      set_property(GLOBAL PROPERTY POMAREL_LAYER_PCH_${kind} ${target})
    endif()
    pomarel_await_check(${target} "${POMAREL_SRC_ROOT}/${folder}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${POMAREL_SRC_ROOT}")
    target_compile_definitions(${target} INTERFACE QT_NO_KEYWORDS)
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
  endif()
  if(ARG_ABOVE)
    pomarel_source_check(${target} layering "${POMAREL_SRC_ROOT}/${folder}" CheckLayerIncludes.cmake
      "Checking that ${folder} includes no header of a higher layer" "-DABOVE=${ARG_ABOVE}")
  endif()
endfunction()
