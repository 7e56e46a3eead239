# SPDX-License-Identifier: MIT
# How what we build is installed.
#
#   yav_install_program(<target>)
#     Installs a program in bin/ with a run path, relative to its own folder,
#     to the folder of our manager library, so that the program finds the
#     library wherever the tree is installed and with no environment variable.
#     A program that ships is named once, in YAV_INSTALLED_PROGRAMS in the
#     top-level CMakeLists.txt, which calls this for each one that is built.
#
#   yav_install_toolkit()
#     The toolkit (shared and static), our manager library, the public headers,
#     the CMake package, the pkg-config file and the documents.
#
# Everything goes to one of three components, the three Debian packages
# (cmake/Packaging.cmake): programs (yav), runtime (libyav<version>: the
# shared library and our manager library) and development (libyav-dev).
# A plain cmake --install installs all three.
#
#   yav_install_sfsynth_service()
#     yav_sfsynth's systemd user unit (yav-sfsynth.service), where the user's
#     service manager looks for the prefix: lib/systemd/user under /usr, as
#     the distributions have it, else share/systemd/user (~/.local/share,
#     /usr/local/share). Its ExecStart names the program in the prefix it is
#     installed to, so it is written as it is installed.
#
#   yav_report_programs(<target>...)
#     Says which of the programs this build makes.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# The packaged build's compiler flags must be set before any target is made.
include(${CMAKE_CURRENT_LIST_DIR}/DebianBuild.cmake)

# Windows looks beside the program. Elsewhere the manager library has a folder
# of its own: it is loaded, never linked, and its device file may lie beside it.
# The folder is named after the toolkit's soname version (lib/yav-0.2), as the
# library package is, so that the next version's package installs beside it.
# CMAKE_INSTALL_LIBDIR is lib for most prefixes and the multiarch folder
# (lib/x86_64-linux-gnu) for /usr on Debian; it is fixed when the build is
# configured, and every run path below is taken relative to it then, so an
# install to another prefix (cmake --install --prefix) keeps them right.
# The manual pages name the folder too.
set(YAV_MANAGER_FOLDER yav-${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
if(WIN32)
  set(YAV_INSTALL_MANAGER_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(YAV_INSTALL_MANAGER_DIR ${CMAKE_INSTALL_LIBDIR}/${YAV_MANAGER_FOLDER})
endif()
set(YAV_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/yav)

# yav_manager_run_path(<var> <installed folder>): the run path from a file
# installed in <installed folder> to the manager library's folder.
function(yav_manager_run_path var from)
  file(RELATIVE_PATH rel /${from} /${YAV_INSTALL_MANAGER_DIR})
  if(rel STREQUAL "")
    set(${var} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${var} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

function(yav_install_program target)
  if(NOT WIN32)
    yav_manager_run_path(run_path ${CMAKE_INSTALL_BINDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endfunction()

function(yav_install_sfsynth_service)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unit_dir lib/systemd/user)
  else()
    set(unit_dir ${CMAKE_INSTALL_DATADIR}/systemd/user)
  endif()
  set(template ${PROJECT_SOURCE_DIR}/synth/yav-sfsynth.service.in)
  set(unit ${PROJECT_BINARY_DIR}/package/systemd/yav-sfsynth.service)
  install(CODE "
    set(YAV_SFSYNTH_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/yav_sfsynth\")
    configure_file(\"${template}\" \"${unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${unit_dir}\" TYPE FILE FILES \"${unit}\")"
    COMPONENT programs)
endfunction()

function(yav_report_programs)
  set(built "")
  foreach(program ${ARGN})
    if(TARGET ${program})
      list(APPEND built ${program})
    endif()
  endforeach()
  if(NOT built)
    set(built "none")
  endif()
  list(JOIN built " " built)
  message(STATUS "Programs in this build: ${built}")
endfunction()

function(yav_install_toolkit)
  if(TARGET sfman32)
    install(TARGETS sfman32
      LIBRARY DESTINATION ${YAV_INSTALL_MANAGER_DIR} COMPONENT runtime
      RUNTIME DESTINATION ${YAV_INSTALL_MANAGER_DIR} COMPONENT runtime)
  endif()
  # The Debian packages carry the licence in their copyright files and their
  # documents compressed as Debian has them (cmake/Packaging.cmake).
  if(NOT YAV_DEBIAN_PACKAGE)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/sfman/sfman32.conf.example
      ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
  endif()
  if(NOT TARGET yav_toolkit_shared)
    return()
  endif()

  # libyav.so, the name a program links by, is a development file; the
  # versioned library is what programs run with.
  install(TARGETS yav_toolkit_shared yav_toolkit_static EXPORT yavTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${YAV_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/yav
    COMPONENT development)

  install(EXPORT yavTargets NAMESPACE yav:: DESTINATION ${YAV_INSTALL_CMAKE_DIR}
    COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/yavConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/yavConfig.cmake
    INSTALL_DESTINATION ${YAV_INSTALL_CMAKE_DIR})
  # Before 1.0 a minor version may change the interface.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/yavConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/yavConfig.cmake
    ${PROJECT_BINARY_DIR}/package/yavConfigVersion.cmake
    DESTINATION ${YAV_INSTALL_CMAKE_DIR} COMPONENT development)

  # Other prefixes take theirs from where the file lies, so that the tree can
  # be moved. The Debian package's is /usr, so that the flags name plain
  # paths (-I/usr/include, which pkg-config then leaves out as the system's).
  if(YAV_DEBIAN_PACKAGE)
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(pc_prefix "\${pcfiledir}/${up}")
  endif()
  # A folder given as an absolute path stays as given.
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/yav.pc.in ${PROJECT_BINARY_DIR}/package/yav.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/yav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endfunction()
