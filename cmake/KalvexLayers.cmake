# Layers that the build enforces.
#
# Sources include each other by their folder in the source tree ("imaging/Bitmap.h",
# "engine/kalvexEngineV4.h"), but the source tree itself is on no include path.
# Instead every target gets an include root of its own in the build tree that holds
# links to exactly the folders (or single headers) it may see. A library hands its
# root on to whoever links it, so a target sees its own layer and the layers below
# the ones it links, and an include of a layer above it is simply not found.
#
#   platform <- imaging <- shared <- engine <- programs
#
# A new layer is one line in its folder's CMakeLists.txt, e.g.
#   kx_add_layer(workflow USES shared)
# and its add_subdirectory() at the top.

set(KX_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# kx_expose(<target> <PUBLIC|PRIVATE|INTERFACE> <path>...)
# Makes each source-tree path (a folder or one file) visible to <target> under its
# own name; PUBLIC and INTERFACE pass it on to the target's users.
function(kx_expose target scope)
  set(root ${KX_INCLUDE_ROOTS}/${target})
  get_property(made TARGET ${target} PROPERTY KX_INCLUDE_ROOT_MADE)
  if(NOT made)
    # Links left by an earlier configuration must not widen what the target sees.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    set_property(TARGET ${target} PROPERTY KX_INCLUDE_ROOT_MADE TRUE)
    target_include_directories(${target} ${scope} ${root})
  endif()
  foreach(path ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "kx_expose: ${path} is not in the source tree")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
endfunction()

# kx_add_layer(<folder> [USES <layer>...])
# The static library kx_<folder> of every <folder>/*.cpp. It and its users see
# "<folder>/..."; besides that it sees only the layers it USES and what those use.
function(kx_add_layer folder)
  cmake_parse_arguments(arg "" "" "USES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kx_${folder} STATIC ${sources})
  kx_expose(kx_${folder} PUBLIC ${folder})
  foreach(lower ${arg_USES})
    target_link_libraries(kx_${folder} PUBLIC kx_${lower})
  endforeach()
endfunction()

# kx_check_include_paths(<folder>)
# Stops the configuration when a target of <folder> or below (tests/ and bench/
# aside, which may see everything) puts the whole source tree on an include path:
# that would let its code, and its users', include any layer.
function(kx_check_include_paths dir)
  if(dir STREQUAL "${PROJECT_SOURCE_DIR}/tests" OR dir STREQUAL "${PROJECT_SOURCE_DIR}/bench")
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(paths ${target} ${property})
      if(paths AND ("${PROJECT_SOURCE_DIR}" IN_LIST paths OR "${PROJECT_SOURCE_DIR}/" IN_LIST paths))
        message(FATAL_ERROR "${target} has the source tree on its include path, which undoes the layers: "
                            "build a layer with kx_add_layer(<folder> USES <lower layer>...) and give other "
                            "targets what they include with kx_expose() (cmake/KalvexLayers.cmake)")
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kx_check_include_paths(${subdir})
  endforeach()
endfunction()
