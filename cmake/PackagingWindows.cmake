# SPDX-License-Identifier: MIT
# The Windows download, yav-<version>-win32.zip: the programs and SFMAN32.DLL,
# stripped, with a README, the licence and an example device file written
# for Windows (plain text, CR LF line ends), all in one folder:
#   cmake --preset mingw32 && cmake --build --preset mingw32 && cpack --preset win32-zip
# scripts/wine-tests.sh unpacks it into a fresh Wine prefix and runs the
# programs from there. A plain cmake --install of the Windows build is left
# as it is; the zip has a component of its own.
if(NOT WIN32)
  return()
endif()

set(win_dir ${PROJECT_BINARY_DIR}/package/windows)

# yav_windows_text(<source> <name>): the text file with CR LF line ends. A
# licence line that stands alone at the top is the tree's, not the reader's.
function(yav_windows_text source name)
  file(READ ${source} text)
  string(REGEX REPLACE "^SPDX-License-Identifier: MIT\r?\n\r?\n" "" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${win_dir}/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in ${win_dir}/README.in @ONLY)
yav_windows_text(${win_dir}/README.in README.txt)
yav_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
yav_windows_text(${PROJECT_SOURCE_DIR}/sfman/sfman32-windows.conf.example sfman32.conf.example)

set(zip_targets "")
foreach(target ${YAV_INSTALLED_PROGRAMS} sfman32)
  if(TARGET ${target})
    list(APPEND zip_targets ${target})
  endif()
endforeach()
install(TARGETS ${zip_targets} RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${win_dir}/README.txt ${win_dir}/LICENSE.txt ${win_dir}/sfman32.conf.example
  DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME yav)
set(CPACK_PACKAGE_VENDOR "The YAV developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME yav-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows_zip)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
