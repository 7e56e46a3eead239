// SPDX-License-Identifier: MIT
#include "YAV_MIDIInput.h"

#include <new>

#include "YAV_MessagePool.h"

#include "YAV_MIDIPort.h"

using InTraits = yav::detail::MidiInTraits;

namespace {

// Enough for the messages a handler that passes them on to another thread
// has in flight; past that they come from the heap.
constexpr size_t kPooledMessages = 1024;

}  // namespace

TYAV_MIDIInput::TYAV_MIDIInput()
    : Receiver(this), pool_(yav::detail::MessagePool::Create(kPooledMessages)) {}

TYAV_MIDIInput::~TYAV_MIDIInput() {
    // Started state before open state, so no callback outlives the port.
    if (IsStarted) Stop();
    if (IsOpen) Close();
    // Messages a handler kept hold the pool until they go.
    if (pool_) pool_->Release();
}

int32_t TYAV_MIDIInput::GetNumDevices() { return yav::detail::NumDevices<InTraits>(); }

void TYAV_MIDIInput::GetDeviceList(StringArray& List, bool WithNumbers) {
    yav::detail::DeviceList<InTraits>(List, WithNumbers);
}

int32_t TYAV_MIDIInput::SetDevice(int32_t Index) {
    if (Index < 0 || Index >= GetNumDevices()) return YAV_ERR_BADDEVICE;
    DeviceID = Index;
    return YAV_OK;
}

int32_t TYAV_MIDIInput::GetDeviceName(int32_t Index, std::string& Name) {
    return yav::detail::DeviceName<InTraits>(Index, Name, LastError);
}

int32_t TYAV_MIDIInput::FindDevice(const std::string& Name, int32_t& Index) {
    return yav::names::Find(
        GetNumDevices(), [this](int32_t i, std::string& n) { return GetDeviceName(i, n); }, Name,
        Index);
}

int32_t TYAV_MIDIInput::Open(int32_t Index) {
    // The input port closes first and validates afterwards.
    if (IsOpen) {
        const int32_t r = Close();
        if (r != YAV_OK) return r;
    }
    if (SetDevice(Index) != YAV_OK) return YAV_ERR_BADDEVICE;
    LastError = midiInOpen(&Handle, static_cast<UINT>(DeviceID),
                           reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                           reinterpret_cast<DWORD_PTR>(&Receiver), CALLBACK_FUNCTION);
    if (LastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    IsOpen = true;
    return YAV_OK;
}

int32_t TYAV_MIDIInput::Close() {
    if (!IsOpen) return YAV_OK;
    LastError = midiInClose(Handle);
    if (LastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    IsOpen = false;
    return YAV_OK;
}

int32_t TYAV_MIDIInput::Start() {
    if (IsStarted) return YAV_OK;
    LastError = midiInStart(Handle);
    if (LastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    IsStarted = true;
    return YAV_OK;
}

int32_t TYAV_MIDIInput::Stop() {
    if (!IsStarted) return YAV_OK;
    LastError = midiInStop(Handle);
    if (LastError != MMSYSERR_NOERROR) return YAV_ERR_MMSYSTEM;
    IsStarted = false;
    return YAV_OK;
}

void TYAV_MIDIInput::OnMessage(std::unique_ptr<TYAV_MIDIMessage> /*Msg*/) {}

void CALLBACK MidiInCallback(HMIDIIN /*hMidiIn*/, UINT wMsg, DWORD_PTR dwInstance,
                             DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
    if (wMsg != MIM_DATA) return;
    const auto status = static_cast<uint8_t>(dwParam1 & 0xFF);
    const auto data1 = static_cast<uint8_t>((dwParam1 >> 8) & 0xFF);
    const auto data2 = static_cast<uint8_t>((dwParam1 >> 16) & 0xFF);
    TYAV_MIDIInput* receiver = *reinterpret_cast<TYAV_MIDIInput* const*>(dwInstance);
    // Nothing may escape into the platform's thread: out of memory drops the
    // message instead of throwing.
    std::unique_ptr<TYAV_MIDIMessage> msg(new (receiver->pool_, std::nothrow) TYAV_MIDIMessage(
        status, data1, data2, static_cast<uint32_t>(dwParam2)));
    if (!msg) return;
    // A handler's exception must not unwind into the platform's thread.
    try {
        receiver->OnMessage(std::move(msg));
    } catch (...) {
    }
}
