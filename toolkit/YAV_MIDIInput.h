// SPDX-License-Identifier: MIT
// One MIDI input device of the platform: listing, choosing, opening, starting,
// and handing every received short message to OnMessage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "YAV_Defines.h"
#include "YAV_MIDIMessage.h"
#include "yav/platform.h"

// Registered with the platform by Open; nothing else calls it.
YAV_API void CALLBACK MidiInCallback(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance,
                                     DWORD_PTR dwParam1, DWORD_PTR dwParam2);

class YAV_API TYAV_MIDIInput : public TObject {
public:
    TYAV_MIDIInput();
    // A class that overrides OnMessage stops its port in its own destructor:
    // by the time this one runs, the override is gone.
    ~TYAV_MIDIInput() override;

    int32_t GetNumDevices();
    void GetDeviceList(StringArray& List, bool WithNumbers);
    int32_t SetDevice(int32_t Index);
    int32_t GetDeviceName(int32_t Index, std::string& Name);
    int32_t FindDevice(const std::string& Name, int32_t& Index);
    HMIDIIN GetHandle() const { return Handle; }
    int32_t Open(int32_t Index);
    int32_t Close();
    int32_t Start();
    int32_t Stop();

    // Runs on the platform's input thread (never the caller's, never the
    // audio server's real-time one), one message at a time per port. On JACK
    // with real-time scheduling that thread runs a priority below JACK's own:
    // a slow OnMessage delays only further input, never the server's cycle,
    // but it does hold off ordinary threads on its processor while it runs.
    // The message belongs to the handler: one that keeps it takes it (on any
    // thread); the default lets it go. Its memory comes from this port's own
    // pool, so a steady stream of messages costs no allocation.
    //
    // Stop, Close and the destructor wait for an OnMessage that is running on
    // this port to return, and none runs after they have returned. So never
    // call them while holding a lock that OnMessage takes: the two would wait
    // for each other. Calling them from inside OnMessage, on its own port, is
    // fine on Linux (JACK and the simulated platform). Windows' winmm allows no
    // MIDI calls but midiOutShortMsg inside its callback; there, leave Stop and
    // Close to another thread.
    virtual void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg);

    int32_t DeviceID = 0;
    HMIDIIN Handle = nullptr;
    uint32_t LastError = 0;
    TYAV_MIDIInput* const Receiver;
    bool IsOpen = false;
    bool IsStarted = false;

private:
    friend void CALLBACK MidiInCallback(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    // Where received messages come from; it outlives the port while any of
    // them lives. Null when it could not be made: then the heap serves.
    yav::detail::MessagePool* const pool_;
};
