cmake_minimum_required(VERSION 3.25)
# What the build cannot see of the layers. Each layer is a library whose headers only the
# targets linking it can include (cmake/Layers.cmake), so an include of a layer not linked
# fails to compile. Two kinds still pass the compiler: a header reached through a layer linked
# PUBLIC further down (tree sees text through xml), and a path that climbs out of its folder
# ("../http/HttpRequest.h"); and the headers of a wrapped library that sit in the system's
# include folder, which every target sees. This reads every include under src/ and fails on
# an edge the table below does not list (the table holds the edges in use, each pointing
# down), and on a wrapped library's header outside the layer that wraps it.
# Run as: cmake -DSOURCE_DIR=<repo>/src -P CheckLayerIncludes.cmake
set(allowed_text "")
set(allowed_xml "text")
set(allowed_shared "")
set(allowed_request "shared;text")
set(allowed_tree "xml")
set(allowed_http "text")
set(allowed_exchange "http;tree;shared;xml;text")
set(allowed_window "exchange;http;tree;request;shared;text")
set(allowed_cli "exchange;http;tree;request;shared;xml;text")
set(allowed_sandbox "request;xml")
# The wrapped libraries: a header-name pattern, and the one layer that may include it. (Qt's
# headers are outside the default include path, so only the window, which links Qt, finds
# them.)
set(wrapped_patterns "^pugixml" "^libxml/" "^expat" "^curl/" "^iconv\\.h$")
set(wrapped_layers xml xml xml http text)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(layers text xml shared request tree http exchange window cli sandbox)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp"
     "${SOURCE_DIR}/*.h.in")
set(violations "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${source}")
  if(NOT layer IN_LIST layers)
    string(APPEND violations "\n  ${source}: not in any layer folder")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      continue()  # a header of the same folder, or one generated for it
    endif()
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(target STREQUAL layer OR target IN_LIST allowed_${layer})
      continue()
    endif()
    string(APPEND violations "\n  ${source}: #include \"${included}\" (${layer} -> ${target})")
  endforeach()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" included "${line}")
    foreach(pattern owner IN ZIP_LISTS wrapped_patterns wrapped_layers)
      if(included MATCHES "${pattern}" AND NOT layer STREQUAL owner)
        string(APPEND violations
               "\n  ${source}: #include <${included}> (only ${owner} wraps that library)")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes that do not point down the layers:${violations}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include points down the layers")
