# kestrova_layer(<name> [DIRS subdirs...] [PUBLIC deps...] [PRIVATE deps...]
#                [EXCLUDE files...])
# A static library of every .cpp in the current folder and in the listed
# subfolders (an interface library while there are none yet). EXCLUDE paths are
# relative to the current folder.
function(kestrova_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_DIRS})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    # CMake's code model, which the layer check reads, shows an interface
    # library only when it has sources and never shows its links: its headers
    # stand in as sources and its links are repeated as build dependencies.
    file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(dir ${ARG_DIRS})
      file(GLOB dir_hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
      list(APPEND hdrs ${dir_hdrs})
    endforeach()
    add_library(${name} INTERFACE ${hdrs})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
    foreach(dep ${ARG_PUBLIC})
      if(TARGET ${dep})
        get_target_property(imported ${dep} IMPORTED)
        if(NOT imported)
          add_dependencies(${name} ${dep})
        endif()
      endif()
    endforeach()
  endif()
endfunction()
