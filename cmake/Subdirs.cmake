# SPDX-License-Identifier: MIT
# yav_add_child_dirs([FIRST dir...]): add every direct subfolder that has a
# CMakeLists.txt, so that each area keeps its tests, benchmarks or fuzz
# targets to itself. Folders named after FIRST come before the others, for
# shared helpers that the others use.
function(yav_add_child_dirs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FIRST")
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  list(REMOVE_ITEM children ${arg_FIRST})
  foreach(child ${arg_FIRST} ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# yav_beside_manager(<target>): <target>'s folder gets a copy of our manager
# library, where the toolkit's loader looks first, so that the target loads
# ours as the programs in bin/ do.
function(yav_beside_manager target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  string(MD5 key "${dir}")
  set(copy_target yav_manager_copy_${key})
  if(NOT TARGET ${copy_target})
    # An output names no target, so the file name is spelled out.
    set(copy ${dir}/libsfman32${CMAKE_SHARED_LIBRARY_SUFFIX})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sfman32> ${dir}/
      DEPENDS sfman32)
    add_custom_target(${copy_target} DEPENDS ${copy})
  endif()
  add_dependencies(${target} ${copy_target})
endfunction()
