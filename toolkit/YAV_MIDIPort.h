// SPDX-License-Identifier: MIT
// What the MIDI input and output ports do alike, written once over a small
// traits struct per direction. Where the two differ by definition (the bounds
// SetDevice tests, whether Open validates before closing) each port keeps its
// own code.
#pragma once

#include <cstdint>
#include <string>

#include "YAV_DeviceNames.h"
#include "yav/platform.h"

namespace yav::detail {

struct MidiInTraits {
    using Caps = MIDIINCAPSA;
    static UINT Count() { return midiInGetNumDevs(); }
    static MMRESULT GetCaps(int32_t index, Caps* caps) {
        return midiInGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(index)), caps,
                                 sizeof(Caps));
    }
};

struct MidiOutTraits {
    using Caps = MIDIOUTCAPSA;
    static UINT Count() { return midiOutGetNumDevs(); }
    static MMRESULT GetCaps(int32_t index, Caps* caps) {
        return midiOutGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(index)), caps,
                                  sizeof(Caps));
    }
};

template <class Traits>
int32_t NumDevices() {
    return static_cast<int32_t>(Traits::Count());
}

template <class Traits>
void DeviceList(StringArray& list, bool withNumbers) {
    const int32_t n = NumDevices<Traits>();
    list.clear();
    for (int32_t i = 0; i < n; ++i) {
        // Cleared before each query, so a refused query gives an empty name
        // instead of whatever the record held.
        typename Traits::Caps caps{};
        Traits::GetCaps(i, &caps);
        list.push_back(
            names::Entry(i, names::FromField(caps.szPname, sizeof(caps.szPname)), withNumbers));
    }
}

template <class Traits>
int32_t DeviceName(int32_t index, std::string& name, uint32_t& lastError) {
    if (index < 0 || index >= NumDevices<Traits>()) return YAV_ERR_BADDEVICE;
    typename Traits::Caps caps{};
    lastError = Traits::GetCaps(index, &caps);
    if (lastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    name = names::FromField(caps.szPname, sizeof(caps.szPname));
    return YAV_OK;
}

}  // namespace yav::detail
