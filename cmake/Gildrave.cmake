# Helpers shared by every target of the project.

set(GILDRAVE_WARNINGS -Wall -Wextra)
if(GILDRAVE_WERROR)
  list(APPEND GILDRAVE_WARNINGS -Werror)
endif()

# A cross build runs the target's programs on this machine through an emulator: its command as one
# string, for shell scripts (GILDRAVE_EMULATOR of scripts/run.sh) and tests. Empty in a native build.
string(JOIN " " GILDRAVE_EMULATOR_COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR})

# Adds every direct sub-folder of DIR that holds a CMakeLists.txt (skipping DIR/platform when DIR
# is src, since the platform folders are added first).
function(gildrave_add_folders dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if("${dir}/${child}" STREQUAL "src/platform")
      continue()
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# gildrave_library(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A library named gildrave_NAME with the alias gd::NAME; its headers are included as
# "<folder>/<file>.h" relative to src/ (platform headers as "platform/<folder>/<file>.h").
function(gildrave_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(gildrave_${name} STATIC ${ARG_SOURCES})
  add_library(gd::${name} ALIAS gildrave_${name})
  target_include_directories(gildrave_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(gildrave_${name} PRIVATE ${GILDRAVE_WARNINGS})
  target_link_libraries(gildrave_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# gildrave_executable(NAME SOURCES ... [DEPS ...])
function(gildrave_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${GILDRAVE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# gildrave_test(NAME SOURCES ... [DEPS ...] [LABELS ...]): one GoogleTest program registered with
# CTest test by test, so that ctest -j spreads them over the cores.
function(gildrave_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${GILDRAVE_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE GILDRAVE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             GILDRAVE_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # A cross build runs its own programs through the emulator (tests/support/program_command.h).
  if(GILDRAVE_EMULATOR_COMMAND)
    target_compile_definitions(${name} PRIVATE GILDRAVE_TEST_EMULATOR="${GILDRAVE_EMULATOR_COMMAND}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # An empty LABELS value would swallow the next property name, so it is added only when given.
  # (A list of variables does not survive the discovery script: the build folder reaches tests as
  # a compile definition instead.)
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "GILDRAVE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# gildrave_bench(NAME SOURCES ... [DEPS ...])
function(gildrave_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${GILDRAVE_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY GILDRAVE_BENCHES ${name})
endfunction()
