// SPDX-License-Identifier: MIT
// The device file, sfman32.conf, is plain text, one statement a line:
//
//   # a comment (also ';'); blank lines are ignored
//   device <name>
//       starts a device; the name is the rest of the line, blanks around it
//       dropped. Names longer than 40 bytes are cut to 40 in the device list.
//   soundfont <bank> <path>
//       adds a SoundFont file to the device above it. Its presets appear at
//       their own bank plus <bank> (0 to 65535). The path is the rest of the
//       line; a relative path is taken from the device file's folder.
//
// Devices are numbered in the order they appear. A line that is not
// understood inside a device, or that holds a NUL byte, makes that device
// refuse to open; before the first device line it is ignored. A file larger
// than 1 MiB, or with more devices than a count can name, is refused as a
// whole: read in part, it would serve less than it says. Paths are only ever
// opened as SoundFont files. The file is looked for in the user's
// configuration folder ($XDG_CONFIG_HOME/yav or ~/.config/yav; %APPDATA%\yav
// on Windows), then in the system's ($XDG_CONFIG_DIRS, each with /yav, or
// /etc/xdg/yav), then beside the library; the first one found that can be
// read is used. So a user's own file wins over an administrator's, and either
// over the one a moved installation (or a Windows folder) keeps beside the
// library. With none, one device, "Default SoundFont", holds the system's
// General MIDI SoundFont (none on Windows: there it refuses to open, saying
// so).
#include "device_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sfman_platform.h"

namespace yav::sfman {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits "word rest" at the first blank run.
void SplitWord(const std::string& s, std::string& word, std::string& rest) {
    size_t i = 0;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    word = s.substr(0, i);
    rest = Trim(s.substr(i));
}

bool ParseBank(const std::string& s, uint16_t& bank) {
    if (s.empty() || s.size() > 5) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 65535) return false;
    bank = static_cast<uint16_t>(v);
    return true;
}

std::string Resolve(const std::string& path, const std::string& folder) {
    const std::filesystem::path p(path);
    if (p.is_absolute() || folder.empty()) return path;
    return (std::filesystem::path(folder) / p).string();
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// As ParseDeviceFile; `cut`, when given, says whether devices were left out
// past the most a count can name.
std::vector<DeviceEntry> Parse(const std::string& text, const std::string& folder, bool* cut) {
    std::vector<DeviceEntry> devices;
    size_t pos = 0;
    const size_t size = text.size();
    int lineNumber = 0;
    while (pos < size) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos || nl > size) nl = size;
        const std::string line = Trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::string word, rest;
        SplitWord(line, word, rest);
        // A NUL byte ends the name or path wherever it is passed on as C text.
        const bool nul = line.find('\0') != std::string::npos;
        if (word == "device") {
            if (devices.size() == kMaxDevices) {
                if (cut != nullptr) *cut = true;
                break;
            }
            devices.push_back(DeviceEntry{rest, {}, {}});
            if (nul)
                devices.back().Problem =
                    "device file line " + std::to_string(lineNumber) + " holds a NUL byte";
            continue;
        }
        if (devices.empty()) continue;
        DeviceEntry& d = devices.back();
        if (nul) {
            if (d.Problem.empty())
                d.Problem = "device file line " + std::to_string(lineNumber) + " holds a NUL byte";
            continue;
        }
        std::string bank, path;
        SplitWord(rest, bank, path);
        SoundFontRef ref;
        if (word == "soundfont" && ParseBank(bank, ref.StartBank) && !path.empty()) {
            ref.Path = Resolve(path, folder);
            d.Files.push_back(std::move(ref));
        } else if (d.Problem.empty()) {
            d.Problem = "device file line " + std::to_string(lineNumber) + " not understood";
        }
    }
    return devices;
}

}  // namespace

std::vector<DeviceEntry> ParseDeviceFile(const std::string& text, const std::string& folder) {
    return Parse(text, folder, nullptr);
}

DeviceEntry DefaultDevice() {
    DeviceEntry d;
    d.Name = kDefaultDeviceName;
    const std::vector<std::string> places = DefaultSoundFontPlaces();
    for (const std::string& p : places) {
        if (Exists(p)) {
            d.Files.push_back(SoundFontRef{0, p});
            return d;
        }
    }
    if (places.empty())
        d.Problem = "no default SoundFont on this system";
    else
        d.Files.push_back(SoundFontRef{0, places.front()});  // opening it says what is missing
    return d;
}

bool ReadDeviceFile(const std::string& path, std::vector<DeviceEntry>& devices, std::string& why) {
    std::error_code ec;
    // A pipe or a device would block or never end; a folder holds no text.
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
        why = "not a regular file";
        return false;
    }
    std::FILE* in = OpenForReading(path);
    if (in == nullptr) {
        why = SystemError();
        return false;
    }
    // Read to its end, whatever its size said before, so that a file that
    // grows while it is read is not taken in part.
    std::string text;
    char chunk[16384];
    size_t got = 0;
    while (text.size() <= kMaxDeviceFileSize && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        text.append(chunk, got);
    const bool failed = std::ferror(in) != 0;
    uint64_t bytes = 0;
    const bool sized = text.size() > kMaxDeviceFileSize && FileLength(in, bytes);
    std::fclose(in);
    if (failed) {
        why = "read failed";
        return false;
    }
    if (text.size() > kMaxDeviceFileSize) {
        why = (sized ? std::to_string(bytes) + " bytes, more" : "more") +
              " than a device file may hold (1 MiB); none of it is used";
        return false;
    }
    bool cut = false;
    std::vector<DeviceEntry> parsed =
        Parse(text, std::filesystem::path(path).parent_path().string(), &cut);
    if (cut) {
        why = "more devices than a device file may hold (" + std::to_string(kMaxDevices) +
              "); none of it is used";
        return false;
    }
    devices = std::move(parsed);
    return true;
}

std::vector<std::string> DeviceFilePlaces(const std::string& besideFolder) {
    std::vector<std::string> folders{UserConfigFolder()};
    for (std::string& folder : SystemConfigFolders()) folders.push_back(std::move(folder));
    folders.push_back(besideFolder.empty() ? LibraryFolder() : besideFolder);
    std::vector<std::string> places;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const std::string path = (std::filesystem::path(folder) / kDeviceFileName).string();
        // A folder named twice is looked in once, so a file it cannot read
        // is reported once.
        if (std::find(places.begin(), places.end(), path) == places.end()) places.push_back(path);
    }
    return places;
}

DeviceSource FindDevices(const std::string& besideFolder) {
    DeviceSource found;
    for (const std::string& path : DeviceFilePlaces(besideFolder)) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::path(path), ec)) continue;
        std::string why;
        if (!ReadDeviceFile(path, found.Devices, why)) {
            found.Unreadable.push_back(path + ": " + why);
            continue;
        }
        found.Path = path;
        return found;
    }
    found.Devices = {DefaultDevice()};
    return found;
}

std::string Printable(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace yav::sfman
