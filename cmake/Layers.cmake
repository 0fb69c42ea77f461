# One static library per layer of src/ (and per program library above them). A layer's headers are included as "<layer>/Header.h",
# and the only directory that resolves "<layer>/" is that layer's own include root: a folder in
# the build tree holding one link, <layer> -> src/<layer>. The root is a PUBLIC include
# directory of pelmatic_<layer> alone, so a file sees the headers of its own layer and of the
# layers its target links, and an include that points anywhere else fails to compile.
#
# pelmatic_add_layer(<layer> [TARGET <name>] SOURCES <file>... [PUBLIC <layer>...]
#                    [PRIVATE <layer>...])
#   TARGET: the library's name, pelmatic_<layer> unless given;
#   PUBLIC: the layers this layer's headers include (its users see them too);
#   PRIVATE: the layers only its sources include.
# Third-party libraries are linked PRIVATE by the layer that wraps them, after this call.
function(pelmatic_add_layer layer)
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_TARGET)
    set(ARG_TARGET pelmatic_${layer})
  endif()
  set(root "${PROJECT_BINARY_DIR}/layers/${layer}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${layer}" SYMBOLIC)

  add_library(${ARG_TARGET} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_TARGET} PUBLIC "${root}")
  list(TRANSFORM ARG_PUBLIC PREPEND pelmatic_)
  list(TRANSFORM ARG_PRIVATE PREPEND pelmatic_)
  target_link_libraries(${ARG_TARGET}
    PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} pelmatic_warnings)
endfunction()
