// SPDX-License-Identifier: MIT
#include "YAV_MIDIOutput.h"

#include "YAV_MIDIPort.h"

using OutTraits = yav::detail::MidiOutTraits;

TYAV_MIDIOutput::~TYAV_MIDIOutput() {
    if (IsOpen) Close();
}

int32_t TYAV_MIDIOutput::GetNumDevices() { return yav::detail::NumDevices<OutTraits>(); }

void TYAV_MIDIOutput::GetDeviceList(StringArray& List, bool WithNumbers) {
    yav::detail::DeviceList<OutTraits>(List, WithNumbers);
}

int32_t TYAV_MIDIOutput::GetDeviceName(int32_t Index, std::string& Name) {
    return yav::detail::DeviceName<OutTraits>(Index, Name, LastError);
}

int32_t TYAV_MIDIOutput::FindDevice(const std::string& Name, int32_t& Index) {
    // The highest index wins among equal names: with matches at 0 and 2, Index becomes 2. Each
    // name query overwrites LastError, so afterwards it holds the result for the last device
    // queried.
    return yav::names::Find(
        GetNumDevices(), [this](int32_t i, std::string& n) { return GetDeviceName(i, n); }, Name,
        Index);
}

int32_t TYAV_MIDIOutput::SetDevice(int32_t Index) {
    // Only the upper bound: a negative index goes to the platform unchanged.
    if (Index >= GetNumDevices()) return YAV_ERR_BADDEVICE;
    DeviceID = Index;
    return YAV_OK;
}

int32_t TYAV_MIDIOutput::Open(int32_t Index) {
    // Validated before an open device is closed, so a bad index costs nothing.
    if (SetDevice(Index) != YAV_OK) return YAV_ERR_BADDEVICE;
    if (IsOpen && Close() != YAV_OK) return YAV_ERR_MMSYSTEM;
    // The cast turns -1 into 0xFFFFFFFF, the value winmm defines as MIDI_MAPPER, so that index
    // opens the mapper rather than a numbered device.
    LastError = midiOutOpen(&Handle, static_cast<UINT>(DeviceID), 0, 0, CALLBACK_NULL);
    if (LastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    IsOpen = true;
    return YAV_OK;
}

int32_t TYAV_MIDIOutput::Close() {
    if (!IsOpen) return YAV_OK;
    LastError = midiOutClose(Handle);
    // After a refusal IsOpen stays true, so a later Close or the destructor asks winmm again.
    if (LastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    IsOpen = false;
    return YAV_OK;
}

int32_t TYAV_MIDIOutput::Connect(HMIDIIN Input) {
    // midiConnect takes the generic HMIDI for its source, hence the cast of the input handle.
    LastError = midiConnect(reinterpret_cast<HMIDI>(Input), Handle, nullptr);
    return LastError == MMSYSERR_NOERROR ? YAV_OK : YAV_ERR_MMSYSTEM;
}

int32_t TYAV_MIDIOutput::Disconnect(HMIDIIN Input) {
    LastError = midiDisconnect(reinterpret_cast<HMIDI>(Input), Handle, nullptr);
    return LastError == MMSYSERR_NOERROR ? YAV_OK : YAV_ERR_MMSYSTEM;
}

// Packs the bytes as winmm expects, status lowest: 0x90, 0x3C, 0x40 become 0x00403C90. Neither
// IsOpen nor the byte values are checked, and LastError is left alone, so the return value is the
// caller's only sign of failure.
uint32_t TYAV_MIDIOutput::SendShortMessage(uint8_t Status, uint8_t Data1, uint8_t Data2) {
    const DWORD word = static_cast<DWORD>(Status) | static_cast<DWORD>(Data1) << 8 |
                       static_cast<DWORD>(Data2) << 16;
    return midiOutShortMsg(Handle, word);
}
