// SPDX-License-Identifier: MIT
// One MIDI output device of the platform: listing, choosing, opening, thru
// connections from an input, and short messages.
#pragma once

#include <cstdint>
#include <string>

#include "YAV_Defines.h"
#include "yav/platform.h"

class YAV_API TYAV_MIDIOutput : public TObject {
public:
    TYAV_MIDIOutput() = default;
    ~TYAV_MIDIOutput() override;

    int32_t Open(int32_t Index);
    int32_t Connect(HMIDIIN Input);
    int32_t Disconnect(HMIDIIN Input);
    int32_t Close();
    int32_t GetNumDevices();
    void GetDeviceList(StringArray& List, bool WithNumbers);
    int32_t GetDeviceName(int32_t Index, std::string& Name);
    int32_t FindDevice(const std::string& Name, int32_t& Index);
    int32_t SetDevice(int32_t Index);
    // The platform's own answer, unchanged.
    uint32_t SendShortMessage(uint8_t Status, uint8_t Data1, uint8_t Data2);

    int32_t DeviceID = 0;
    HMIDIOUT Handle = nullptr;
    uint32_t LastError = 0;
    bool IsOpen = false;
};
