// The few things the library asks of the operating system, kept in one file
// so that the rest builds unchanged for Windows and for POSIX systems.
#pragma once

#include <string>
#include <vector>

namespace sfman {

// Folder holding this library, without a trailing separator; empty if unknown.
std::string LibraryFolder();
// The user's configuration folder for our programs (…/yav); empty if unknown.
std::string UserConfigFolder();
// Where a system keeps its General MIDI SoundFont, most likely first.
std::vector<std::string> DefaultSoundFontPlaces();

}  // namespace sfman
