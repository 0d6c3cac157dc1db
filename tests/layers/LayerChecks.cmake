# The layering, checked: each row names a target, a header of a layer that it must
# not see and a header that it must see. Both are preprocessed alone with the
# target's own include path; the first must not be found, the second must, so a
# pass means the layering and not a broken command. A header named here that no
# longer exists stops the configuration, rather than passing for ever.
set(kx_layer_rows
  "kx_platform|imaging/Bitmap.h|platform/Paths.h"
  "kx_imaging|engine/kalvexEngineV4.h|imaging/ImageView.h"
  "kx_imaging|shared/DirectoryBrowserTool.h|platform/Exceptions.h"
  "kx_shared|engine/enginesettings.h|imaging/FileKind.h"
  "kx_shared|workflow/TargetName.h|imaging/FileKind.h"
  "kx_engine|apps/foldwatch/FoldwatchContoller.h|shared/ConfigParser.h"
  "kx_engine|workflow/TargetName.h|shared/ConfigParser.h"
  "kx_workflow|engine/kalvexEngineV4.h|shared/DirectoryBrowserTool.h"
  "kx_workflow|apps/foldwatch/FoldwatchContoller.h|platform/Paths.h"
  "kx_foldwatch|engine/kalvexEngineV4.h|apps/foldwatch/ServerEndpoint.h"
  "dcrawlib|imaging/Bitmap.h|imaging/ReaderPluginInterface.h"
  "dcrawlib|platform/Exceptions.h|imaging/ReaderPluginInterface.h"
)

foreach(row ${kx_layer_rows})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 target)
  list(GET fields 1 hidden)
  list(GET fields 2 seen)
  foreach(header ${hidden} ${seen})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "Layer check of ${target}: ${header} is not in the source tree")
    endif()
  endforeach()
  set(includes "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>")
  foreach(kind hides sees)
    if(kind STREQUAL "hides")
      set(header ${hidden})
    else()
      set(header ${seen})
    endif()
    string(MAKE_C_IDENTIFIER "${target}_${kind}_${header}" name)
    if(TEST layers.${name})
      continue() # one positive check per target and header is enough
    endif()
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/layer-probes/${name}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    add_test(NAME layers.${name}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -x c++ -E -o /dev/null "${includes}" ${probe}
      COMMAND_EXPAND_LISTS)
    set_tests_properties(layers.${name} PROPERTIES LABELS layers)
    if(kind STREQUAL "hides")
      string(REPLACE "." "\\." pattern "${header}: No such file or directory")
      set_tests_properties(layers.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
    endif()
  endforeach()
endforeach()

# No include climbs out of its layer by a relative path, in any layer's source;
# and the check finds one that does, planted in a fixture.
set(kx_layer_folders platform imaging shared engine workflow apps plugins)
add_test(NAME layers.includes_stay_in_their_layer
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} "-DFOLDERS=${kx_layer_folders}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/layers/IncludesStayInTheirLayer.cmake)
add_test(NAME layers.climbing_include_is_found
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/layers/fixture -DFOLDERS=imaging
          -P ${CMAKE_CURRENT_SOURCE_DIR}/layers/IncludesStayInTheirLayer.cmake)
set_tests_properties(layers.includes_stay_in_their_layer layers.climbing_include_is_found PROPERTIES LABELS layers)
set_tests_properties(layers.climbing_include_is_found PROPERTIES
  PASS_REGULAR_EXPRESSION "imaging/Blur\\.cpp: #include \"\\.\\./engine/kalvexEngineV4\\.h\"")
