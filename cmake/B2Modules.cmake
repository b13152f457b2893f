# b2_module(<folder> [DEPENDS <module>...] [LIBS <library>...]
#           [PRIVATE_LIBS <library>...] [SOURCES <file>...])
# makes b2_<folder> from the sources of the current folder and of its
# operating-system subfolder, or from the SOURCES named (the part of a
# module that a build for another system can have). Each module sees only its own headers and those
# of the modules it DEPENDS on (the layers of docs/architecture.md): its
# include root is a folder of the build tree that holds nothing but a link
# named <folder> to the module's sources, handed on through
# target_link_libraries. A header of a module that is not a dependency is
# therefore not found, and a new edge between layers fails the build.
function(b2_module folder)
  cmake_parse_arguments(M "" "" "DEPENDS;LIBS;PRIVATE_LIBS;SOURCES" ${ARGN})
  set(target b2_${folder})
  if(M_SOURCES)
    list(TRANSFORM M_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${B2_OS_DIR}/*.cpp")
  endif()

  set(root "${CMAKE_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)

  set(deps)
  foreach(dep IN LISTS M_DEPENDS)
    list(APPEND deps b2_${dep})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${deps} ${M_LIBS} PRIVATE ${M_PRIVATE_LIBS})
    b2_target_defaults(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
    target_link_libraries(${target} INTERFACE ${deps} ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY B2_MODULES ${folder})
endfunction()
