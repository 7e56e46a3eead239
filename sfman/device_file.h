// SPDX-License-Identifier: MIT
// The device file: which SoundFont devices the library serves, and the
// SoundFont files each one holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yav::sfman {

inline constexpr const char* kDeviceFileName = "sfman32.conf";
inline constexpr const char* kDefaultDeviceName = "Default SoundFont";
// A larger file is refused whole, never read in part, so a wrong file named
// like ours cannot exhaust memory and a long one is not served cut short.
inline constexpr size_t kMaxDeviceFileSize = 1u << 20;
// The count travels in 16 bits. ParseDeviceFile keeps this many;
// ReadDeviceFile refuses a file with more.
inline constexpr size_t kMaxDevices = 65535;

struct SoundFontRef {
    uint16_t StartBank = 0;
    std::string Path;
};

struct DeviceEntry {
    std::string Name;
    std::vector<SoundFontRef> Files;
    // Set when one of the device's lines could not be understood; the device
    // then refuses to open rather than serve half of what was meant.
    std::string Problem;
};

// Parses the text of a device file; relative paths are taken from `folder`.
std::vector<DeviceEntry> ParseDeviceFile(const std::string& text, const std::string& folder);

// The device served when no device file exists: the first of the usual GM
// SoundFont places that exists (the first place when none does).
DeviceEntry DefaultDevice();

// What the search for the device file found.
struct DeviceSource {
    std::vector<DeviceEntry> Devices;
    std::string Path;  // the device file read; empty when the default device is served
    // "<path>: <reason>" for each device file that exists but could not be
    // read, and was passed over for the next place.
    std::vector<std::string> Unreadable;
};

// Reads the device file at `path`; false, with the reason, when it is not a
// regular file, cannot be read, or holds more than kMaxDeviceFileSize bytes
// or kMaxDevices devices.
bool ReadDeviceFile(const std::string& path, std::vector<DeviceEntry>& devices, std::string& why);

// Where the device file is looked for, in order: the user's configuration
// folder, the system's (each of $XDG_CONFIG_DIRS), then beside the library
// (or in `besideFolder` when one is given), each place once.
std::vector<std::string> DeviceFilePlaces(const std::string& besideFolder = {});

// Reads the first device file of DeviceFilePlaces that exists and can be
// read; the default device when there is none.
DeviceSource FindDevices(const std::string& besideFolder = {});

// Text for a terminal: bytes below 0x20 and 0x7F shown as \xNN.
std::string Printable(const std::string& text);

}  // namespace yav::sfman
