# SPDX-License-Identifier: MIT
# yav_warnings(target): our warning set, as errors when YAV_WERROR is on.
function(yav_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${YAV_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
      $<$<BOOL:${YAV_WERROR}>:-Werror>)
    # Pasted into a unity source, a unit counts as a header to GCC, which then
    # flags its anonymous-namespace test fixtures.
    if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # GCC 12 for MinGW sees the clean-up path of a static table of strings
    # as a read of uninitialised memory; nothing else trips it.
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
    # GCC 12 at -O3 does the same on Linux, and takes a short string put
    # before another (" " + name) for an overlapping copy of 2^63 bytes.
    if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        "$<$<CONFIG:Release>:-Wno-maybe-uninitialized;-Wno-restrict>")
    endif()
  endif()
endfunction()
