// SPDX-License-Identifier: MIT
#include "sfman_platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace yav::sfman {

namespace {

// Unset and set-but-empty variables both come back as an empty string, so callers need one test
// for the two.
std::string Env(const char* name) {
#if defined(_MSC_VER)
    char* value = nullptr;
    size_t length = 0;
    if (_dupenv_s(&value, &length, name) != 0 || value == nullptr) return {};
    std::string s(value);
    // _dupenv_s hands over a heap copy that the caller must free; s already holds its own copy by
    // now.
    std::free(value);
    return s;
#else
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
#endif
}

// Cuts at the last separator of either kind: "/usr/lib/libx.so" gives "/usr/lib". A bare name
// gives an empty string, which callers read as "unknown".
std::string FolderOf(const std::string& file) {
    const size_t cut = file.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : file.substr(0, cut);
}

// Any function of this library serves to find the library's own file.
void Anchor() {}

}  // namespace

std::string LibraryFolder() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    // FROM_ADDRESS makes the call take Anchor's address in place of a module name.
    // UNCHANGED_REFCOUNT means the handle is only borrowed, so no FreeLibrary must follow.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&Anchor), &self))
        return {};
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    // A path too long for the buffer is cut and reported as MAX_PATH characters, so a full count
    // is treated as failure, not as a path.
    if (n == 0 || n >= MAX_PATH) return {};
    return FolderOf(std::string(path, n));
#else
    Dl_info info{};
    // dladdr answers 0 on failure, the reverse of most POSIX calls.
    if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // Linked into a program, the loader names the program as it was started:
    // without a folder when it was found through PATH.
    if (std::strchr(info.dli_fname, '/') == nullptr) return ProgramFolder();
    return FolderOf(info.dli_fname);
#endif
}

std::string ProgramFolder() {
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return FolderOf(std::string(path, n));
#else
    // dladdr names the program as it was started, which may be relative.
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no NUL and cuts a long target without an error. A completely filled buffer may
    // therefore be a cut path and is refused, and the string below is built from the count.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return {};
    return FolderOf(std::string(path, static_cast<size_t>(n)));
#endif
}

#if !defined(_WIN32)
namespace {

// The XDG base directory rules take only absolute folders; an empty or
// relative one is ignored.
bool Absolute(const std::string& folder) { return !folder.empty() && folder[0] == '/'; }

// Without trailing separators, so that what is joined to it reads as usual.
std::string Trimmed(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace
#endif

std::string UserConfigFolder() {
#if defined(_WIN32)
    const std::string appdata = Env("APPDATA");
    return appdata.empty() ? std::string() : appdata + "\\yav";
#else
    // "/home/u/cfg//" becomes "/home/u/cfg/yav". The root folder "/" is trimmed to nothing and
    // still gives "/yav".
    if (const std::string xdg = Env("XDG_CONFIG_HOME"); Absolute(xdg)) return Trimmed(xdg) + "/yav";
    const std::string home = Env("HOME");
    return Absolute(home) ? Trimmed(home) + "/.config/yav" : std::string();
#endif
}

std::vector<std::string> SystemConfigFolders() {
#if defined(_WIN32)
    return {};
#else
    // Unset or empty means /etc/xdg; a list of none but relative entries
    // means no folder at all.
    const std::string dirs = Env("XDG_CONFIG_DIRS");
    if (dirs.empty()) return {"/etc/xdg/yav"};
    std::vector<std::string> folders;
    size_t begin = 0;
    // The bound is inclusive because begin equals the size after a trailing colon; that last entry
    // is empty and Absolute drops it. "/a::b:/c" yields "/a/yav" and "/c/yav": the empty entry and
    // the relative "b" are skipped, and the order is kept.
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        if (const std::string d = dirs.substr(begin, end - begin); Absolute(d))
            folders.push_back(Trimmed(d) + "/yav");
        begin = end + 1;
    }
    return folders;
#endif
}

std::vector<std::string> DefaultSoundFontPlaces() {
#if defined(_WIN32)
    return {};
#else
    // These are candidates only; nothing here looks whether any of them exists.
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/soundfonts/default.sf2",
            "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2",
            "/usr/share/sounds/sf2/TimGM6mb.sf2",
            // FluidSynth's own default, where only the compressed one is installed
            "/usr/share/sounds/sf3/default-GM.sf3"};
#endif
}

std::FILE* OpenForReading(const std::string& path) {
#if defined(_MSC_VER)
    std::FILE* f = nullptr;
    return fopen_s(&f, path.c_str(), "rb") == 0 ? f : nullptr;
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

bool SeekTo(std::FILE* file, uint64_t offset) {
    // A larger offset would turn negative in the signed casts below.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Leaves the stream at its end, so a plain fread afterwards needs a SeekTo first. On failure
// length is not touched.
bool FileLength(std::FILE* file, uint64_t& length) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const __int64 end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
#endif
    if (end < 0) return false;
    length = static_cast<uint64_t>(end);
    return true;
}

// The Windows branch moves the stream's position and the other one does not, so callers must not
// count on where the stream stands afterwards.
bool ReadFileAt(std::FILE* file, uint64_t offset, void* dst, size_t n) {
#if defined(_WIN32)
    return SeekTo(file, offset) && std::fread(dst, 1, n, file) == n;
#else
    return ReadDescriptorAt(fileno(file), offset, dst, n);
#endif
}

#if !defined(_WIN32)
bool ReadDescriptorAt(int fd, uint64_t offset, void* dst, size_t n) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    auto* out = static_cast<unsigned char*>(dst);
    // A read may bring fewer bytes than asked, so the rest is asked for again from where it
    // stopped. With n of 0 nothing is read and the answer is true.
    while (n > 0) {
        const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means the file ended before n bytes came. That counts as failure, though dst
        // may already be partly filled.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}
#endif

}  // namespace yav::sfman

namespace yav::sfman {

std::string SystemError() {
    // Taken before anything else runs, since later library calls may change errno.
    const int code = errno;
#if defined(_MSC_VER)
    char text[256];
    return strerror_s(text, sizeof text, code) == 0 ? std::string(text)
                                                    : "error " + std::to_string(code);
#else
    return std::strerror(code);
#endif
}

}  // namespace yav::sfman
