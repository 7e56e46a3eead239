// SPDX-License-Identifier: MIT
// The winmm MIDI functions over JACK MIDI: argument checks, then the layer.
//
// Locking: none here; each call goes to one operation of the layer, which
// takes what it needs.
#include <algorithm>
#include <cstring>
#include <string>

#include "handles.h"

namespace yav::jack {
namespace {

// Turns each winmm MIDI call into one operation of the single Handles object. A handle first
// passes through Value, which yields 0 when its tag bits are of the wrong kind, so an input handle
// given to an output function is answered with MMSYSERR_INVALHANDLE before the layer sees it.
// Device queries pass a JACK port direction, which is the opposite of the winmm one: a port that
// puts data out is what a program opens as its input.
constexpr DWORD kMidiMapper = 0xFFFFFFFF;
constexpr DWORD kMidiIoStatus = 0x00000020;

// Tests only the bits under kTagMask and returns the whole value, tag included. Nothing is looked
// up or dereferenced, so a handle that was closed earlier still passes, while a null one gives 0
// whatever the tag is.
uintptr_t Value(const void* handle, uintptr_t tag) {
    const auto v = reinterpret_cast<uintptr_t>(handle);
    return (v & kTagMask) == tag ? v : 0;
}

// The shown names fit the field with its NUL.
void CopyName(char (&field)[MAXPNAMELEN], const std::string& name) {
    // Clearing the field first supplies the NUL, since the copy stops one byte short of the end:
    // in a field of 32, a name of 40 bytes keeps its first 31.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, name.data(), std::min(name.size(), size_t{MAXPNAMELEN - 1}));
}

// `record` comes by value with the fields that only one kind of device has already set; the common
// ones are added here. The caller's memory is written only once the name was found.
template <class Caps>
MMRESULT FillCaps(unsigned long flags, UINT_PTR id, Caps* caps, UINT size, Caps record) {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::string name;
    if (!Handles::Get().DeviceName(flags, id, name)) return MMSYSERR_BADDEVICEID;
    record.wMid = 0xFFFF;  // no manufacturer or product registered
    record.wPid = 0xFFFF;
    record.vDriverVersion = 0x0100;
    CopyName(record.szPname, name);
    // Writes no more than the caller says it has room for. A smaller size gets the front part of
    // the record and still MMSYSERR_NOERROR; a larger one keeps its bytes past the record
    // unchanged.
    std::memcpy(caps, &record, std::min<size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

}  // namespace

bool OnProcessThread() { return Handles::Get().OnProcessThread(); }

// Here a handle of the wrong kind is not refused: the layer is asked with 0 instead.
uint64_t DroppedInput(HMIDIIN handle) { return Handles::Get().Dropped(Value(handle, kInputTag)); }
uint64_t DeliveryFollowWakes() { return Handles::Get().FollowWakes(); }

size_t QueueCapacity(HMIDIIN handle) {
    return Handles::Get().QueueCapacity(Value(handle, kInputTag));
}

size_t QueueCapacity(HMIDIOUT handle) {
    return Handles::Get().QueueCapacity(Value(handle, kOutputTag));
}

}  // namespace yav::jack

using yav::jack::FillCaps;
using yav::jack::Handles;
using yav::jack::kInputTag;
using yav::jack::kOutputTag;
using yav::jack::Value;

WINMMAPI UINT WINAPI midiInGetNumDevs(void) { return Handles::Get().Count(JackPortIsOutput); }

WINMMAPI MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic) {
    return FillCaps(JackPortIsOutput, uDeviceID, pmic, cbmic, MIDIINCAPSA{});
}

WINMMAPI MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                    DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (!phmi) return MMSYSERR_INVALPARAM;
    // The status flag is accepted but not handed on, so it changes nothing in how the input is
    // opened.
    if (fdwOpen & ~(CALLBACK_TYPEMASK | yav::jack::kMidiIoStatus)) return MMSYSERR_INVALFLAG;
    const DWORD type = fdwOpen & CALLBACK_TYPEMASK;
    // Window, thread and event notification have nothing to reach here.
    if (type != CALLBACK_FUNCTION && type != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (type == CALLBACK_FUNCTION && dwCallback == 0) return MMSYSERR_INVALPARAM;
    // Under CALLBACK_NULL a nonzero dwCallback is ignored, and the layer gets a null procedure.
    auto callback =
        type == CALLBACK_FUNCTION ? reinterpret_cast<MIDICALLBACK>(dwCallback) : nullptr;
    return Handles::Get().OpenInput(phmi, uDeviceID, callback, dwInstance);
}

WINMMAPI MMRESULT WINAPI midiInClose(HMIDIIN hmi) {
    const uintptr_t h = Value(hmi, kInputTag);
    return h ? Handles::Get().CloseInput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiInStart(HMIDIIN hmi) {
    const uintptr_t h = Value(hmi, kInputTag);
    return h ? Handles::Get().StartInput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiInStop(HMIDIIN hmi) {
    const uintptr_t h = Value(hmi, kInputTag);
    return h ? Handles::Get().StopInput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI UINT WINAPI midiOutGetNumDevs(void) { return Handles::Get().Count(JackPortIsInput); }

WINMMAPI MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc) {
    // The braces zero what neither this function nor FillCaps sets, such as the voice and note
    // counts, which have no meaning for a plain port.
    MIDIOUTCAPSA record{};
    record.wTechnology = MOD_MIDIPORT;
    // One bit for each of the sixteen MIDI channels.
    record.wChannelMask = 0xFFFF;
    return FillCaps(JackPortIsInput, uDeviceID, pmoc, cbmoc, record);
}

WINMMAPI MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR /*dwCallback*/,
                                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    if (!phmo) return MMSYSERR_INVALPARAM;
    // Output notifications (done, open, close) are not offered.
    if (fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    // There is no MIDI mapper to stand for.
    if (uDeviceID == yav::jack::kMidiMapper) return MMSYSERR_BADDEVICEID;
    return Handles::Get().OpenOutput(phmo, uDeviceID);
}

WINMMAPI MMRESULT WINAPI midiOutClose(HMIDIOUT hmo) {
    const uintptr_t h = Value(hmo, kOutputTag);
    return h ? Handles::Get().CloseOutput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    const uintptr_t h = Value(hmo, kOutputTag);
    return h ? Handles::Get().Send(h, dwMsg) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiConnect(HMIDI hmi, HMIDIOUT hmo, LPVOID pReserved) {
    // HMIDI can stand for either direction in winmm, but only a handle tagged as an input passes.
    // The handles are tested before pReserved, so a call wrong in both respects gets
    // MMSYSERR_INVALHANDLE.
    const uintptr_t in = Value(hmi, kInputTag);
    const uintptr_t out = Value(hmo, kOutputTag);
    if (!in || !out) return MMSYSERR_INVALHANDLE;
    if (pReserved) return MMSYSERR_INVALPARAM;
    return Handles::Get().Connect(in, out);
}

WINMMAPI MMRESULT WINAPI midiDisconnect(HMIDI hmi, HMIDIOUT hmo, LPVOID pReserved) {
    const uintptr_t in = Value(hmi, kInputTag);
    const uintptr_t out = Value(hmo, kOutputTag);
    if (!in || !out) return MMSYSERR_INVALHANDLE;
    if (pReserved) return MMSYSERR_INVALPARAM;
    return Handles::Get().Disconnect(in, out);
}
