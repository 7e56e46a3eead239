// SPDX-License-Identifier: MIT
// The few things the library asks of the operating system, kept in one file
// so that the rest builds unchanged for Windows and for POSIX systems.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace yav::sfman {

// Folder holding this library, without a trailing separator; empty if unknown.
std::string LibraryFolder();
// Folder holding the running program, likewise.
std::string ProgramFolder();
// The user's configuration folder for our programs (…/yav): in
// $XDG_CONFIG_HOME, else ~/.config (%APPDATA% on Windows); empty if unknown.
std::string UserConfigFolder();
// The system's configuration folders for our programs, most important first:
// …/yav in each folder of $XDG_CONFIG_DIRS, else /etc/xdg/yav (none on
// Windows).
std::vector<std::string> SystemConfigFolders();
// Where a system keeps its General MIDI SoundFont, most likely first.
std::vector<std::string> DefaultSoundFontPlaces();

// Binary reading with 64-bit offsets; nullptr or false when it fails.
std::FILE* OpenForReading(const std::string& path);
bool SeekTo(std::FILE* file, uint64_t offset);
bool FileLength(std::FILE* file, uint64_t& length);
// Reads exactly n bytes at offset, without the stream's buffer where the
// system can: one call, no seek.
bool ReadFileAt(std::FILE* file, uint64_t offset, void* dst, size_t n);
#if !defined(_WIN32)
// The same on a descriptor: pread until n bytes have come.
bool ReadDescriptorAt(int fd, uint64_t offset, void* dst, size_t n);
#endif
// The C library's text for errno as it stands now.
std::string SystemError();

}  // namespace yav::sfman
