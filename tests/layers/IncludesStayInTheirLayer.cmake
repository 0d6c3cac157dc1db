# Run with cmake -P: -DROOT=<source tree> -DFOLDERS=<folder;...>
#
# Sources include each other by their layer's folder ("imaging/Bitmap.h"), found
# through the include roots that cmake/KalvexLayers.cmake gives each target. An
# include whose path climbs with ".." (or starts at "/") gets around them: a
# quoted include is looked for beside the including file first, so
# "../engine/kalvexEngineV4.h" in imaging/ reaches the engine, and
# "imaging/../engine/..." leaves through the link of an include root. No such
# include is accepted in the folders given; each one found is listed.
if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DFOLDERS=<folder;...> -P IncludesStayInTheirLayer.cmake")
endif()

set(found "")
foreach(folder ${FOLDERS})
  if(NOT IS_DIRECTORY ${ROOT}/${folder})
    message(FATAL_ERROR "${ROOT}/${folder} is not a folder")
  endif()
  file(GLOB_RECURSE sources RELATIVE ${ROOT}
    ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.hpp)
  foreach(source ${sources})
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" path "${line}")
      if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/")
        string(APPEND found "\n  ${source}: #include \"${path}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "Includes that climb out of their layer (include a lower layer by its folder name, "
                      "e.g. \"platform/Paths.h\"):${found}")
endif()
