# kestrova_soname(<var> <regex> libraries...)
# Sets <var> to the soname of the first library path matching <regex>, read
# from the library itself, for code that opens the library at run time by
# that name. A configure error when none matches.
function(kestrova_soname var pattern)
  foreach(lib ${ARGN})
    if(lib MATCHES "${pattern}")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lib} OUTPUT_VARIABLE dynamic)
      string(REGEX MATCH "SONAME +([^\n ]+)" found "${dynamic}")
      if(CMAKE_MATCH_1)
        set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "No soname matching ${pattern} among ${ARGN}")
endfunction()
