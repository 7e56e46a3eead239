// SPDX-License-Identifier: MIT
// Where the manager library is that our programs load, for tools that read
// the same device file as that library.
#pragma once

#include <string>

namespace yav::sfman {

// The folder of the manager library, found as the toolkit finds it (beside
// the program, then on the library path); empty when there is none.
std::string LoadedManagerFolder();

}  // namespace yav::sfman
