# SPDX-License-Identifier: MIT
# yav_warnings(target): our warning set, as errors when YAV_WERROR is on.
function(yav_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${YAV_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
      $<$<BOOL:${YAV_WERROR}>:-Werror>)
    # GCC 12 for MinGW sees the clean-up path of a static table of strings
    # as a read of uninitialised memory; nothing else trips it.
    # Pasted into a unity source, a unit counts as a header to GCC, which then
    # flags its anonymous-namespace test fixtures.
    if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()
