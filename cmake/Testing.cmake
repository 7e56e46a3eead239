# SPDX-License-Identifier: MIT
# One GoogleTest program of the suite.
#
#   yav_add_test(<target> SOURCES <files...> [LINK <libraries...>]
#                [OUTPUT_DIRECTORY <dir>] [LABELS <label>]
#                [PROPERTIES <test properties...>]
#                [DISCOVER_ARGS <gtest_discover_tests arguments...>])
#
# Builds <target> from SOURCES, linked with LINK and gtest_main, with the
# project's warnings, and registers its tests with gtest_discover_tests:
# DISCOVER_ARGS (TEST_FILTER, NO_PRETTY_VALUES, DISCOVERY_TIMEOUT, ...) are
# passed on as they are, PROPERTIES and LABELS as the tests' properties. A
# program labelled "concurrency" is also built by yav_concurrency_tests, the
# target of the ThreadSanitizer build.
include_guard(GLOBAL)

# Also yav_test_headers: the shared test headers alone (tests/support: eventually.h, keeping_input.h,
# temp_folder.h, ...); portable C++, so the Windows tests use them too.
add_library(yav_test_headers INTERFACE)
target_include_directories(yav_test_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../tests/support)

function(yav_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY;LABELS"
                        "SOURCES;LINK;PROPERTIES;DISCOVER_ARGS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "yav_add_test(${target}): SOURCES needed; unknown: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${target} ${arg_SOURCES})
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  target_link_libraries(${target} PRIVATE ${arg_LINK} GTest::gtest_main)
  yav_warnings(${target})
  set(properties ${arg_PROPERTIES})
  if(arg_LABELS)
    list(PREPEND properties LABELS ${arg_LABELS})
    if(arg_LABELS STREQUAL "concurrency")
      add_dependencies(yav_concurrency_tests ${target})
    endif()
  endif()
  if(properties)
    gtest_discover_tests(${target} ${arg_DISCOVER_ARGS} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} ${arg_DISCOVER_ARGS})
  endif()
endfunction()
