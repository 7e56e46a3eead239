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
