// SPDX-License-Identifier: MIT
// sfman32-check: says what our manager library would serve, and why a device
// or a SoundFont is refused.
//
//   sfman32-check            the device file the library would read
//   sfman32-check FILE       that device file, or that SoundFont (a RIFF file,
//                            or one that is no device file and is binary or
//                            named .sf2 or .sf3)
//   sfman32-check --help     the usage, on standard output
//
// For each device it prints its files, each file's banks and preset count or
// the reason it is refused. Exit status: 0 when every device opens, 1 when
// one does not, 2 when FILE cannot be read.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device_file.h"
#include "manager_folder.h"
#include "sf2_reader.h"
#include "sfman_platform.h"

namespace {

bool IsRiff(const std::string& path) {
    // Opening a pipe would wait for a writer; the device file's reader says
    // why such a file is refused.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return false;
    std::FILE* in = yav::sfman::OpenForReading(path);
    if (in == nullptr) return false;
    char head[4] = {};
    const bool riff = std::fread(head, 1, 4, in) == 4 && std::memcmp(head, "RIFF", 4) == 0;
    std::fclose(in);
    return riff;
}

// A name the user gives a SoundFont (letter case aside).
bool HasSoundFontName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".sf2" || ext == ".sf3";
}

// Named as a device file is (sfman32.conf): its lines are checked as such,
// whatever bytes they hold.
bool HasDeviceFileName(const std::string& path) {
    if (path.size() < 5) return false;
    std::string ext = path.substr(path.size() - 5);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".conf";
}

// Whether the file's start holds bytes no text file does (NUL, or control
// characters other than the spacing ones).
bool LooksBinary(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) return false;
    std::FILE* in = yav::sfman::OpenForReading(path);
    if (in == nullptr) return false;
    unsigned char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    std::fclose(in);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = buf[i];
        if (c == 0 || (c < 0x20 && !std::strchr("\t\n\v\f\r", c)) || c == 0x7F) return true;
    }
    return false;
}

// One file of a device, as the device would serve it; false when refused.
bool CheckFile(const yav::sfman::SoundFontRef& file) {
    const yav::sfman::ReadResult r = yav::sfman::ReadSoundFontFile(file.Path);
    std::printf("  soundfont %u %s: ", unsigned{file.StartBank},
                yav::sfman::Printable(file.Path).c_str());
    if (!r.Ok()) {
        std::printf("refused: %s\n", r.Message.c_str());
        return false;
    }
    std::set<uint32_t> banks;
    for (const yav::sfman::Preset& p : r.Font.Presets) {
        const uint32_t bank = uint32_t{p.Bank} + file.StartBank;
        if (bank < 65535) banks.insert(bank);  // 65535 is "not in use"
    }
    std::string name = r.Font.Name.empty() ? "(no name)" : "\"" + r.Font.Name + "\"";
    std::printf("%s, version %u.%02u, %zu presets, banks", yav::sfman::Printable(name).c_str(),
                unsigned{r.Font.VersionMajor}, unsigned{r.Font.VersionMinor},
                r.Font.Presets.size());
    if (banks.empty()) std::printf(" none");
    const char* separator = " ";
    for (uint32_t bank : banks) {
        std::printf("%s%u", separator, bank);
        separator = ", ";
    }
    std::printf("\n");
    return true;
}

void Usage(std::FILE* to) {
    std::fputs(
        "usage: sfman32-check [DEVICE-FILE | SOUNDFONT]\n"
        "Says what the SoundFont manager library serves, and why a device or a SoundFont is\n"
        "refused.\n"
        "  (nothing)    the device file the library would read, named, or the default device\n"
        "  DEVICE-FILE  that device file\n"
        "  SOUNDFONT    that .sf2 or .sf3 file alone\n"
        "  --help, -h   print this and end\n"
        "Exit status: 0 when every device opens, 1 when one does not, 2 when the file given\n"
        "cannot be read or the arguments are wrong. See sfman32-check(1) and sfman32.conf(5).\n",
        to);
}

bool CheckDevice(size_t index, const yav::sfman::DeviceEntry& device) {
    std::printf("device %zu \"%s\"\n", index, yav::sfman::Printable(device.Name).c_str());
    bool opens = true;
    if (!device.Problem.empty()) {
        std::printf("  refused: %s\n", device.Problem.c_str());
        opens = false;
    }
    // Every file is read, though the library stops at the first refused one.
    for (const yav::sfman::SoundFontRef& file : device.Files) opens = CheckFile(file) && opens;
    if (device.Files.empty() && opens) std::printf("  no SoundFonts\n");
    std::printf("  %s\n", opens ? "opens" : "refuses to open");
    return opens;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        if (argc == 2) std::fprintf(stderr, "sfman32-check: unknown option %s\n", argv[1]);
        Usage(stderr);
        return 2;
    }
    std::vector<yav::sfman::DeviceEntry> devices;
    if (argc == 2) {
        const std::string path = argv[1];
        if (IsRiff(path)) {
            return CheckFile(yav::sfman::SoundFontRef{0, path}) ? 0 : 1;
        }
        std::string why;
        const bool read = yav::sfman::ReadDeviceFile(path, devices, why);
        bool well_formed = read && !devices.empty();
        for (const yav::sfman::DeviceEntry& d : devices)
            well_formed = well_formed && d.Problem.empty();
        // A damaged SoundFont (empty, cut short, not RIFF at the start) is
        // refused as one, not listed as a device file without devices.
        std::error_code ec;
        if (!well_formed && std::filesystem::is_regular_file(std::filesystem::path(path), ec) &&
            (HasSoundFontName(path) || (!HasDeviceFileName(path) && LooksBinary(path)))) {
            return CheckFile(yav::sfman::SoundFontRef{0, path}) ? 0 : 1;
        }
        if (!read) {
            std::fprintf(stderr, "sfman32-check: %s: %s\n", yav::sfman::Printable(path).c_str(),
                         why.c_str());
            return 2;
        }
        std::printf("device file %s\n", yav::sfman::Printable(path).c_str());
    } else {
        yav::sfman::DeviceSource found = yav::sfman::FindDevices(yav::sfman::LoadedManagerFolder());
        for (const std::string& unreadable : found.Unreadable)
            std::printf("device file %s (passed over)\n",
                        yav::sfman::Printable(unreadable).c_str());
        if (found.Path.empty())
            std::printf("no device file: the default device\n");
        else
            std::printf("device file %s\n", yav::sfman::Printable(found.Path).c_str());
        devices = std::move(found.Devices);
    }
    if (devices.empty()) std::printf("no devices\n");
    bool all = true;
    for (size_t i = 0; i < devices.size(); ++i) all = CheckDevice(i, devices[i]) && all;
    return all ? 0 : 1;
}
