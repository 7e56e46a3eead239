# SPDX-License-Identifier: MIT
#
# Run by cpack once it has made the packages, before it moves them to the
# build folder (CPACK_POST_BUILD_SCRIPTS): what cpack cannot do itself,
# each package unpacked, mended and built again from the same files.
#
# - The Multi-Arch field, from CPACK_YAV_MULTIARCH ("<package>=<value>"
#   entries, set in cmake/Packaging.cmake): cpack has no setting for it.
# - No maintainer scripts in the packages named in
#   CPACK_YAV_NO_MAINTAINER_SCRIPTS: with the debugging symbols' split on,
#   cpack writes postinst and postrm scripts that call ldconfig for a package
#   with a shared library, which the package's ldconfig trigger does instead.
# - The -dbgsym packages (.ddeb): their md5sums list the files where cpack
#   staged them, not where they are installed, so they are summed again; and
#   their /usr/share/doc/<package>-dbgsym is a link to the package's own
#   folder (copyright and changelog), as debhelper makes it, allowed because
#   each depends on its package of the same version. The debugging files,
#   data, lose the execute bits cpack's copy gave them.
find_program(yav_dpkg_deb dpkg-deb REQUIRED)

# yav_value(<var> <list> <package>): the value of <package>'s entry.
function(yav_value var list package)
  set(value "")
  foreach(entry IN LISTS ${list})
    if(entry MATCHES "^(.+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL package)
      set(value ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name "${package_file}" NAME)
  string(REGEX MATCH "^[^_]+" package "${file_name}")
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/yav-finish/${package}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/yav-finish")
  execute_process(COMMAND ${yav_dpkg_deb} --raw-extract "${package_file}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  set(done "")

  yav_value(multiarch CPACK_YAV_MULTIARCH ${package})
  if(multiarch)
    # cpack writes the fields in no fixed order.
    if(control MATCHES "(^|\n)Multi-Arch:" OR NOT control MATCHES "(^|\n)Architecture: [^\n]*\n")
      message(FATAL_ERROR "${file_name}: no Architecture field, or a Multi-Arch one already:\n${control}")
    endif()
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: ${multiarch}\n"
      control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    list(APPEND done "Multi-Arch: ${multiarch}")
  endif()

  if(package IN_LIST CPACK_YAV_NO_MAINTAINER_SCRIPTS)
    foreach(script postinst postrm)
      if(NOT EXISTS "${tree}/DEBIAN/${script}")
        continue()
      endif()
      # Only cpack's own script goes: one that does more than ldconfig is
      # someone's, and stops the build.
      file(STRINGS "${tree}/DEBIAN/${script}" lines REGEX "[^ \t]")
      list(FILTER lines EXCLUDE REGEX "^#|^set -e$|^if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then$|^[ \t]*ldconfig$|^fi$")
      if(lines)
        message(FATAL_ERROR "${file_name}: ${script} does more than call ldconfig: ${lines}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
      list(APPEND done "no ${script}")
    endforeach()
  endif()

  if(file_name MATCHES "\\.ddeb$" AND package MATCHES "^(.+)-dbgsym$")
    set(parent ${CMAKE_MATCH_1})
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK ${parent} "${tree}/usr/share/doc/${package}" SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK "${tree}/${file}")
        # Data, not programs, as dh_strip leaves them.
        file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 "${tree}/${file}" sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    list(APPEND done "md5sums, /usr/share/doc/${package} -> ${parent}")
  endif()

  if(done)
    execute_process(COMMAND ${yav_dpkg_deb} --root-owner-group --build "${tree}" "${package_file}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    list(JOIN done "; " done)
    message(STATUS "${file_name}: ${done}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
