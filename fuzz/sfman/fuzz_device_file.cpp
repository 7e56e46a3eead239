// SPDX-License-Identifier: MIT
// Any text as the device file: the reader must end, never crash, and give
// devices whose names and paths are single trimmed lines, every path taken
// from the file's folder unless it is absolute already.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_file.h"

namespace sfman = yav::sfman;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool OneTrimmedLine(const std::string& s) {
    return s.find('\n') == std::string::npos &&
           (s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto devices = sfman::ParseDeviceFile(text, "/config/yav");
    if (devices.size() > sfman::kMaxDevices) std::abort();
    for (const sfman::DeviceEntry& d : devices) {
        if (!OneTrimmedLine(d.Name)) std::abort();
        for (const sfman::SoundFontRef& f : d.Files) {
            if (f.Path.empty() || f.Path.front() != '/' || !OneTrimmedLine(f.Path)) std::abort();
        }
    }
    return 0;
}
