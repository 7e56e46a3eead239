# SPDX-License-Identifier: MIT
# The Debian packages, split as Debian splits a library and its programs:
#
#   yav          the programs, their manual pages and documents, the
#                synthesizer's user unit (Multi-Arch: foreign)
#   libyav0.2    libyav.so.0.2 and our manager library (lib/<multiarch>/yav-0.2/),
#                every file named after the version, so that the next
#                version's package installs beside it (Multi-Arch: same)
#   libyav-dev   headers, libyav.a, the libyav.so link, CMake package, yav.pc,
#                the toolkit's example (Multi-Arch: same)
#   yav-dbgsym, libyav0.2-dbgsym
#                the debugging information of each ELF file of the two, by
#                build id (/usr/lib/debug/.build-id/), as .ddeb files
#
# Made from the deb preset only (YAV_DEBIAN_PACKAGE, cmake/DebianBuild.cmake):
#   cmake --preset deb && cmake --build --preset deb && cpack --preset deb
# scripts/install-check.sh runs lintian on them.
if(NOT YAV_DEBIAN_PACKAGE)
  return()
endif()

set(YAV_DEB_MAINTAINER "The YAV developers <yav-developers@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
set(YAV_DEB_RELEASE 2)
set(YAV_DEB_VERSION ${PROJECT_VERSION}-${YAV_DEB_RELEASE})
set(YAV_DEB_LIBRARY libyav${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(deb_dir ${PROJECT_BINARY_DIR}/package/debian)
set(deb_sources ${PROJECT_SOURCE_DIR}/cmake/debian)

# The Debian changelog names the packages' version first; a version set in
# project() without an entry there would ship a changelog that contradicts it.
file(STRINGS ${deb_sources}/changelog first_entry LIMIT_COUNT 1)
if(NOT first_entry MATCHES "^yav \\(${YAV_DEB_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${first_entry}\": "
    "give version ${YAV_DEB_VERSION} an entry there (and in CHANGELOG.md)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${deb_sources}/changelog ${deb_sources}/copyright.in ${PROJECT_SOURCE_DIR}/LICENSE)

# The copyright file, in Debian's machine-readable form, with the licence's
# text taken from LICENSE: its permission paragraphs, each line indented, a
# blank line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(YAV_LICENSE_TEXT " ${license}")
configure_file(${deb_sources}/copyright.in ${deb_dir}/copyright @ONLY)

# yav_debian_doc(<component> <package> <file> [AS <name>] [IN <folder>]):
# <file> in /usr/share/doc/<package>/[<folder>/] as <name>, compressed as
# dh_compress would: every changelog, and any other file over 4 kB; with
# gzip -9n, so that the bytes do not depend on when they were made. The
# size is taken as the build is configured, and a change to the file
# configures again.
find_program(YAV_GZIP gzip REQUIRED)
function(yav_debian_doc component package file)
  cmake_parse_arguments(PARSE_ARGV 3 doc "" "AS;IN" "")
  get_filename_component(name ${file} NAME)
  if(doc_AS)
    set(name ${doc_AS})
  endif()
  set(destination ${CMAKE_INSTALL_DATADIR}/doc/${package})
  if(doc_IN)
    set(destination ${destination}/${doc_IN})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(SIZE ${file} size)
  if(NOT name MATCHES "^changelog" AND size LESS_EQUAL 4096)
    install(FILES ${file} DESTINATION ${destination} RENAME ${name} COMPONENT ${component})
    return()
  endif()
  set(out ${deb_dir}/doc/${destination}/${name}.gz)
  get_filename_component(out_dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(OUTPUT ${out} COMMAND ${YAV_GZIP} -9nc ${file} > ${out} DEPENDS ${file} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY YAV_DEBIAN_DOCS ${out})
  install(FILES ${out} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# Each package's own /usr/share/doc folder: copyright, uncompressed as
# Debian has it, and the Debian changelog; the programs' package also the
# README, the device file's example and the project's changelog (as Debian
# names it); the development package the toolkit's example program.
foreach(pair programs:yav runtime:${YAV_DEB_LIBRARY} development:libyav-dev)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${deb_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
  yav_debian_doc(${component} ${package} ${deb_sources}/changelog AS changelog.Debian)
endforeach()
yav_debian_doc(programs yav ${PROJECT_SOURCE_DIR}/README.md)
yav_debian_doc(programs yav ${PROJECT_SOURCE_DIR}/sfman/sfman32.conf.example)
yav_debian_doc(programs yav ${PROJECT_SOURCE_DIR}/CHANGELOG.md AS changelog)
foreach(file listen.cpp CMakeLists.txt)
  yav_debian_doc(development libyav-dev ${PROJECT_SOURCE_DIR}/examples/toolkit/${file} IN examples)
endforeach()
get_property(docs GLOBAL PROPERTY YAV_DEBIAN_DOCS)
add_custom_target(yav_debian_docs ALL DEPENDS ${docs})

# Stripped as dh_strip strips, the debugging information going to the
# -dbgsym packages: cpack (CPACK_DEBIAN_DEBUGINFO_PACKAGE) copies each
# unstripped ELF file's debugging sections to /usr/lib/debug/.build-id/<id>.debug,
# strips the file (--strip-unneeded) and gives it a debuglink. So the files
# are installed unstripped (CPACK_STRIP_FILES off), without the compiler's
# .comment section, which no strip step removes. libyav.a loses its
# debugging sections alone, so that it still links.
find_program(YAV_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
find_program(YAV_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
# yav_debian_tidy(<component> COMMAND <tool> <option>... FILES <file>...)
# runs the tool on each installed file.
function(yav_debian_tidy component)
  cmake_parse_arguments(PARSE_ARGV 1 tidy "" "" "COMMAND;FILES")
  set(command "")
  foreach(word ${tidy_COMMAND})
    string(APPEND command " \"${word}\"")
  endforeach()
  install(CODE "
    foreach(file ${tidy_FILES})
      execute_process(COMMAND ${command} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()" COMPONENT ${component})
endfunction()
set(programs "")
foreach(program ${YAV_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    list(APPEND programs ${CMAKE_INSTALL_BINDIR}/${program})
  endif()
endforeach()
set(no_comment ${YAV_OBJCOPY} --remove-section=.comment --remove-section=.note)
yav_debian_tidy(programs COMMAND ${no_comment} FILES ${programs})
yav_debian_tidy(runtime COMMAND ${no_comment} FILES ${CMAKE_INSTALL_LIBDIR}/libyav.so.${PROJECT_VERSION}
  ${YAV_INSTALL_MANAGER_DIR}/libsfman32.so)
yav_debian_tidy(development COMMAND ${YAV_STRIP} --strip-debug --enable-deterministic-archives
  --remove-section=.comment --remove-section=.note FILES ${CMAKE_INSTALL_LIBDIR}/libyav.a)

# yav_sfsynth's service options for every user, read by its user unit: a
# conffile, so that an administrator's settings survive an upgrade and go
# with a purge. /etc itself, as the packaged build is for /usr alone.
install(FILES ${PROJECT_SOURCE_DIR}/synth/yav-sfsynth.default DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default
  RENAME yav-sfsynth COMPONENT programs)
file(WRITE ${deb_dir}/programs/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/yav-sfsynth\n")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${deb_dir}/programs/conffiles)

# The shared library's package: its shlibs file names the package that
# provides libyav.so.0.2 to programs linked with it, and a trigger runs
# ldconfig. cpack's own shlibs and dependency scan is left off for this
# package, because with it cpack writes postinst and postrm scripts that call
# ldconfig; its dependencies come from dpkg-shlibdeps in
# cmake/debian/cpack-project.cmake.in instead, run as cpack starts. (The
# debugging symbols' split makes cpack write those scripts all the same;
# cmake/debian/finish.cmake takes them out again.)
file(WRITE ${deb_dir}/runtime/shlibs
  "libyav ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} ${YAV_DEB_LIBRARY} (>= ${PROJECT_VERSION})\n")
file(WRITE ${deb_dir}/runtime/triggers "activate-noawait ldconfig\n")
file(GENERATE OUTPUT ${deb_dir}/cpack-project.cmake INPUT ${deb_sources}/cpack-project.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${deb_dir}/cpack-project.cmake)

# Multi-Arch, written into the packages once made (cpack has no setting),
# with the other mending of cmake/debian/finish.cmake: the library, its
# development files and the library's debugging symbols are co-installable
# for several architectures, their shared files (headers, documents) the
# same for each; the programs serve a package of any architecture that needs
# them. The programs' -dbgsym, like debhelper's for a package not "same",
# has none.
set(CPACK_POST_BUILD_SCRIPTS ${deb_sources}/finish.cmake)
set(CPACK_YAV_MULTIARCH yav=foreign ${YAV_DEB_LIBRARY}=same libyav-dev=same ${YAV_DEB_LIBRARY}-dbgsym=same)
set(CPACK_YAV_NO_MAINTAINER_SCRIPTS ${YAV_DEB_LIBRARY})

set(CPACK_PACKAGE_NAME yav)
set(CPACK_PACKAGE_VENDOR "The YAV developers")
set(CPACK_PACKAGE_CONTACT "${YAV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${YAV_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
# Stripped by cpack's split of the debugging information (above).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime development)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${YAV_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME yav)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION sound)
# PipeWire's JACK first: apt picks the first alternative, and a desktop that
# runs PipeWire must not get jackd2 beside it. The programs load either
# library at run time, so neither is a dependency. Without a General MIDI
# SoundFont the default device has nothing to list.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS
  "pipewire-jack | jackd2, fluid-soundfont-gm | sf2-soundfont-gm | sf3-soundfont-gm")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "MIDI and SoundFont programs on JACK, with a synthesizer
YAV is a small C++ toolkit for MIDI ports and SoundFont devices. These are
the programs built on it:
 - yav_example_console asks for a MIDI input, a MIDI output, a SoundFont
   device, a bank and a preset, plays the input through to the output and
   selects the preset there;
 - yav_example does the same in one window;
 - yav_sfsynth plays each SoundFont device with FluidSynth on JACK, so that
   the preset chosen by name is the preset heard;
 - sfman32-check says which SoundFont devices the manager library serves,
   and why a device or a SoundFont file is refused.
SoundFont devices are made of .sf2 and compressed .sf3 files, named in
sfman32.conf (see sfman32.conf(5)); without that file the system's General
MIDI SoundFont is the one device. MIDI ports are those of the running JACK
server: jackd or PipeWire's JACK.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${YAV_DEB_LIBRARY})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# libjack is loaded at run time, whichever is installed: PipeWire's, else the
# system's (jackd's); neither is a dependency of the binaries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "pipewire-jack | libjack-jackd2-0")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${deb_dir}/runtime/shlibs ${deb_dir}/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "MIDI and SoundFont toolkit for C++ - shared library
YAV is a small C++ toolkit for programs that work with MIDI ports and
SoundFont devices: it lists them by name, opens them, joins a MIDI input to
an output, hands each received message to a handler (OnMessage), and names
and selects the banks and presets of a SoundFont device. Its MIDI ports are
JACK ports (jackd or PipeWire's JACK).
.
This package holds the shared library, libyav.so.${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}, and libsfman32.so, the
SoundFont manager library the toolkit loads. It serves the SoundFont devices
named in sfman32.conf, made of .sf2 and compressed .sf3 files. The programs
yav_example_console, yav_example, yav_sfsynth and sfman32-check are in the
package yav.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libyav-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# yav.pc is read with pkg-config; libyav.a needs no libjack to link.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "pkgconf | pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "MIDI and SoundFont toolkit for C++ - development files
YAV is a small C++ toolkit for programs that work with MIDI ports and
SoundFont devices (.sf2 and compressed .sf3 files): MIDI input with a
handler for each received message, MIDI output, the SoundFont manager's
devices, banks and presets, and a periodic timer.
.
This package holds the headers (<yav/YAV_MIDIInput.h> and the others), the
static library libyav.a, the CMake package (find_package(yav), target
yav::toolkit) and the pkg-config file yav.pc. The programs
yav_example_console, yav_example, yav_sfsynth and sfman32-check, built on
the toolkit, are in the package yav.")

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "Shared library")
cpack_add_component(programs DISPLAY_NAME "Programs" DEPENDS runtime)
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
