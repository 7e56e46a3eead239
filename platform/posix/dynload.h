// SPDX-License-Identifier: MIT
// How a Windows library name is found on this system.
#pragma once

#include <string>
#include <vector>

namespace yav::posix {

// "SFMAN32.DLL" -> "libsfman32.so": the ".dll" ending (any case) is dropped,
// the stem lower-cased, and "lib" and ".so" added. A name that already ends
// in ".so" is kept as it stands.
std::string LibraryFileName(const std::string& windowsName);

// Folder of the running program, without a trailing slash; empty if unknown.
std::string ProgramDirectory();

}  // namespace yav::posix
