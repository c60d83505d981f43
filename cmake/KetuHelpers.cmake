# Small helpers shared by every target of the project.

set(KETU_VERSION_NOTE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_note.c.in)

# Embeds the project version as an ELF note in a binary (read back by ketu::os::ReadVersionNote).
function(ketu_add_version_note target)
  set(KETU_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
  set(KETU_VERSION_MINOR ${PROJECT_VERSION_MINOR})
  set(KETU_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  set(KETU_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
  if(NOT KETU_VERSION_TWEAK)
    set(KETU_VERSION_TWEAK 0)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/version_note.c)
  # Unguarded: configure_file rewrites the note only when its text changes (a new version), so
  # the binaries are rebuilt then and only then.
  configure_file(${KETU_VERSION_NOTE_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# A shared library of ours: hidden symbols, its export macro, the version note.
function(ketu_add_shared_library target)
  add_library(${target} SHARED ${ARGN})
  string(TOUPPER ${target} upper)
  target_compile_definitions(${target} PRIVATE ${upper}_BUILDING=1)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(NOT KETU_FUZZ)  # clang's sanitizer runtime lives in the executable
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  ketu_add_version_note(${target})
endfunction()

# A program of ours with the version note.
function(ketu_add_program target)
  add_executable(${target} ${ARGN})
  ketu_add_version_note(${target})
endfunction()

# Images drawn at build time: runs `tool <folder>`, which writes the images and <name>.qrc into
# the folder, and compiles that list with rcc; the generated source's path goes to out_var.
# The library that takes the source registers it with Q_INIT_RESOURCE(<name>).
function(ketu_drawn_resources tool name out_var)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${name}_images)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/qrc_${name}.cpp)
  add_custom_command(OUTPUT ${folder}/${name}.qrc
    COMMAND ${tool} ${folder}
    DEPENDS ${tool}
    COMMENT "Drawing the images of ${name}")
  add_custom_command(OUTPUT ${source}
    COMMAND Qt5::rcc -name ${name} -o ${source} ${folder}/${name}.qrc
    DEPENDS ${folder}/${name}.qrc)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()

# One GoogleTest program per module, registered with CTest.
# ketu_add_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
function(ketu_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ketu_test_support GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "KETU_SOURCE_DIR=${CMAKE_SOURCE_DIR};KETU_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Fails the configure when one of the libraries a target of `kind` (benchmark, fuzzer) names is
# not a target of this build: a misspelt or missing library must not make the target vanish.
function(ketu_require_targets kind name)
  foreach(lib ${ARGN})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "${kind} ${name} links ${lib}, which is no target of this build")
    endif()
  endforeach()
endfunction()
