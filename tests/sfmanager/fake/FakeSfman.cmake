# SPDX-License-Identifier: MIT
# The fake SoundFont manager library for tests and benchmarks.
#
#   yav_fake_sfman_beside(<target>)
#     Builds the fake as libsfman32.so in <target>'s own output folder and
#     links <target> to it, so the target can script it (fake_sfman.h) while
#     the toolkit's LoadLibraryA("SFMAN32.DLL") finds the same file beside it.
#
#   yav_add_fake_sfman_test(<target> <sources...> [PROPERTIES <test properties...>])
#     A test program (yav_add_test) in ${CMAKE_CURRENT_BINARY_DIR}/<target>/,
#     linked with the toolkit, the loader and the fake; PROPERTIES are its
#     tests' properties.
#
# The fakes never land in YAV_BIN_DIR, where our real manager library lives.
include_guard(GLOBAL)

function(_yav_fake_sfman_objects)
  if(TARGET yav_fake_sfman_objects)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_library(yav_fake_sfman_objects OBJECT ${dir}/fake_sfman.cpp)
  target_include_directories(yav_fake_sfman_objects PUBLIC ${dir})
  target_link_libraries(yav_fake_sfman_objects PUBLIC yav_sfman_contract)
  set_target_properties(yav_fake_sfman_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  yav_warnings(yav_fake_sfman_objects)
endfunction()

function(yav_fake_sfman_beside target)
  _yav_fake_sfman_objects()
  get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT out)
    message(FATAL_ERROR "yav_fake_sfman_beside: ${target} needs its own RUNTIME_OUTPUT_DIRECTORY")
  endif()
  set(lib ${target}_fake_sfman)
  add_library(${lib} SHARED $<TARGET_OBJECTS:yav_fake_sfman_objects>)
  target_link_libraries(${lib} PUBLIC yav_sfman_contract)
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME sfman32 LIBRARY_OUTPUT_DIRECTORY ${out})
  target_link_libraries(${target} PRIVATE ${lib})
endfunction()

function(yav_add_fake_sfman_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  yav_add_test(${target} SOURCES ${arg_UNPARSED_ARGUMENTS} LINK yav_toolkit yav_posix_dl
    OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target} PROPERTIES ${arg_PROPERTIES})
  yav_fake_sfman_beside(${target})
endfunction()
