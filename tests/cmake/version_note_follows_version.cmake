# Configures a tiny project with the helpers twice in one build folder, the second time with
# another project(VERSION): the note must follow it.
# cmake -DHELPERS=<KetuHelpers.cmake> -DWORK=<scratch folder> -DGENERATOR=<generator> -P this
foreach(var HELPERS WORK GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src)
file(WRITE ${WORK}/src/empty.c "int ketu_empty(void) { return 0; }\n")
file(WRITE ${WORK}/src/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(NoteProbe VERSION \${NOTE_VERSION} LANGUAGES C)
include(${HELPERS})
add_library(note_probe STATIC empty.c)
ketu_add_version_note(note_probe)
")

function(configure_with version expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR}
            -DNOTE_VERSION=${version}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with ${version} failed: ${out}${err}")
  endif()
  file(READ ${WORK}/build/generated/version_note.c note)
  string(FIND "${note}" "{${expected}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "after project(VERSION ${version}) the note reads:\n${note}")
  endif()
endfunction()

configure_with(1.2.3 "1, 2, 3, 0")
configure_with(1.2.4.7 "1, 2, 4, 7")
configure_with(2.0.0 "2, 0, 0, 0")
file(REMOVE_RECURSE ${WORK})
