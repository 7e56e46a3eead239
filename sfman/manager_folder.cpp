// SPDX-License-Identifier: MIT
#include "manager_folder.h"

#include "sfman_h.h"
#include "yav/platform.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <limits.h>
#endif

namespace yav::sfman {

std::string LoadedManagerFolder() {
    // Really loading the library lets the system loader do the search, so the answer follows its
    // rules.
    HMODULE library = LoadLibraryA(SFMAN_LIBRARY_NAME);
    if (library == nullptr) return {};
    std::string folder;
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(library, path, MAX_PATH);
    // A return of 0 means failure and MAX_PATH a truncated path; both leave the folder empty.
    if (n != 0 && n < MAX_PATH) {
        folder.assign(path, n);
        const size_t cut = folder.find_last_of("\\/");
        folder.resize(cut == std::string::npos ? 0 : cut);
    }
#else
    char origin[PATH_MAX] = {};
    if (dlinfo(library, RTLD_DI_ORIGIN, origin) == 0) folder = origin;
#endif
    // Balances the load above; the folder is already copied.
    FreeLibrary(library);
    return folder;
}

}  // namespace yav::sfman
