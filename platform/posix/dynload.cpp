// SPDX-License-Identifier: MIT
#include "dynload.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <climits>

#include "yav/platform.h"

namespace yav::posix {

namespace {
// Implements the Windows library calls on top of dlopen, dlsym and dlclose. LoadLibraryA takes a
// name with a slash as it is; any other goes through LibraryFileName, then is looked for in
// ProgramDirectory and after that on the system's library path. The HMODULE handed out is the
// dlopen handle itself, so the other two calls only cast it back.
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        // Only the name is lower-cased, so tail must already be in lower case. The cast keeps
        // bytes above 127 from reaching tolower as negative values, which is undefined.
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i])
            return false;
    }
    return true;
}
}  // namespace

std::string LibraryFileName(const std::string& windowsName) {
    if (EndsWithNoCase(windowsName, ".so")) return windowsName;
    std::string stem = windowsName;
    if (EndsWithNoCase(stem, ".dll")) stem.resize(stem.size() - 4);
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "lib" + stem + ".so";
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink adds no NUL, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace yav::posix

using yav::posix::LibraryFileName;
using yav::posix::ProgramDirectory;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == 0) return nullptr;
    const std::string name = lpLibFileName;
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call;
    // RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
    constexpr int flags = RTLD_NOW | RTLD_LOCAL;
    // A path names its file: load exactly that.
    if (name.find('/') != std::string::npos)
        return static_cast<HMODULE>(dlopen(name.c_str(), flags));
    const std::string file = LibraryFileName(name);
    // As Windows does, the program's own folder comes first; then the system's
    // library path. A bare name given to dlopen never searches the current
    // folder, and the program folder is always named absolutely.
    const std::string dir = ProgramDirectory();
    if (!dir.empty()) {
        const std::string beside = dir + "/" + file;
        // Existence alone decides: a file that is present but does not load gives null, with no
        // second try on the system's path.
        if (access(beside.c_str(), F_OK) == 0)
            return static_cast<HMODULE>(dlopen(beside.c_str(), flags));
    }
    return static_cast<HMODULE>(dlopen(file.c_str(), flags));
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (hModule == nullptr || lpProcName == nullptr) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(static_cast<void*>(hModule), lpProcName));
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (hLibModule == nullptr) return FALSE;
    // dlclose reports success as 0, the reverse of BOOL.
    return dlclose(static_cast<void*>(hLibModule)) == 0 ? TRUE : FALSE;
}
