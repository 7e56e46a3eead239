# SPDX-License-Identifier: MIT
#
# The build the Debian packages are made from (the deb preset):
# YAV_DEBIAN_PACKAGE=ON, installed under /usr, and compiled with the flags
# Debian builds its packages with, as dpkg-buildflags gives them with every
# hardening feature on (stack protector, _FORTIFY_SOURCE=2, -z relro, -z now,
# format checks). CPPFLAGS go with the compiler flags, as debhelper passes
# them to CMake.
include_guard(GLOBAL)
option(YAV_DEBIAN_PACKAGE "Build for the Debian packages: /usr, Debian's hardened flags, cpack -G DEB" OFF)
if(NOT YAV_DEBIAN_PACKAGE)
  return()
endif()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "YAV_DEBIAN_PACKAGE needs CMAKE_INSTALL_PREFIX=/usr (the deb preset sets it), "
    "so that the libraries' multiarch folder and the run paths are those of the packages")
endif()
find_program(YAV_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(yav_debian_flag var name)
  # Run from the source folder: its -ffile-prefix-map then maps this tree.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${YAV_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

yav_debian_flag(cppflags CPPFLAGS)
yav_debian_flag(cflags CFLAGS)
yav_debian_flag(cxxflags CXXFLAGS)
yav_debian_flag(ldflags LDFLAGS)
set(CMAKE_C_FLAGS "${cflags} ${cppflags} ${CMAKE_C_FLAGS}")
set(CMAKE_CXX_FLAGS "${cxxflags} ${cppflags} ${CMAKE_CXX_FLAGS}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "${ldflags} ${CMAKE_${kind}_LINKER_FLAGS}")
endforeach()
message(STATUS "Debian build flags: ${cxxflags} ${cppflags}; linker: ${ldflags}")
