# The Debian package: cpack -G DEB in a build folder (the release build).
# Its library dependencies come from the binaries (dpkg-shlibdeps): libjack,
# Qt 6 Widgets and the C++ runtime.
set(CPACK_PACKAGE_NAME yav)
set(CPACK_PACKAGE_VENDOR "YAV")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI and SoundFont toolkit, with a console and a window program")
set(CPACK_PACKAGE_DESCRIPTION
  "Lists MIDI ports (on JACK) and SoundFont devices, joins a MIDI input to an output and selects\n\
banks and presets. Holds yav_example_console, yav_example, the toolkit library (shared and\n\
static) with its headers, CMake package and pkg-config file, and a SoundFont manager library\n\
that serves .sf2 files.")
set(CPACK_PACKAGE_CONTACT "YAV developers <yav@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a General MIDI SoundFont the default device has nothing to list, and
# without a JACK server there are no MIDI ports.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluid-soundfont-gm | sf2-soundfont-gm, jackd2 | pipewire-jack")
set(CPACK_GENERATOR DEB)
include(CPack)
