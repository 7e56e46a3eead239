// SPDX-License-Identifier: MIT
// One periodic event of the platform's multimedia timer, calling the owner's
// procedure with one 32-bit user value at every tick.
#pragma once

#include <atomic>
#include <cstdint>

#include "YAV_Defines.h"
#include "yav/platform.h"

using TYAV_TimerProc = void (*)(int32_t UserValue);

class YAV_API TYAV_Timer : public TObject {
public:
    TYAV_Timer();
    ~TYAV_Timer() override;

    void SetCallback(TYAV_TimerProc ACallback);
    // Resolution -1 means half the delay.
    void SetPeriod(uint32_t ADelay, int32_t AResolution);
    void SetUserValue(int32_t AUserValue);
    UINT Start();
    void Stop();

    UINT TimerID = 0;
    // Read anew by every tick on the timer's thread, so both may be changed
    // while the timer runs.
    std::atomic<TYAV_TimerProc> Callback{nullptr};
    std::atomic<int32_t> UserValue{0};
    uint32_t Delay = 1000;
    uint32_t Resolution = 500;
};

// The tick procedure handed to the platform; nothing else calls it.
YAV_API void CALLBACK TimerCallback(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                    DWORD_PTR dw2);
