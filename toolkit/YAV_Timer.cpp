// SPDX-License-Identifier: MIT
#include "YAV_Timer.h"

TYAV_Timer::TYAV_Timer() { SetPeriod(1000, -1); }

TYAV_Timer::~TYAV_Timer() {
    // The event reads this object at every tick: kill it before we go.
    if (TimerID != 0) timeKillEvent(TimerID);
}

void TYAV_Timer::SetCallback(TYAV_TimerProc ACallback) {
    Callback.store(ACallback, std::memory_order_release);
}

void TYAV_Timer::SetUserValue(int32_t AUserValue) {
    UserValue.store(AUserValue, std::memory_order_release);
}

void TYAV_Timer::SetPeriod(uint32_t ADelay, int32_t AResolution) {
    Delay = ADelay;
    Resolution = AResolution == -1 ? Delay >> 1 : static_cast<uint32_t>(AResolution);
}

UINT TYAV_Timer::Start() {
    if (Callback.load(std::memory_order_acquire) == nullptr) return 0;
    // One identifier is all the object keeps: an event still running would be
    // lost to Stop and the destructor, and would tick into a freed object.
    Stop();
    TimerID = timeSetEvent(Delay, Resolution, &TimerCallback, reinterpret_cast<DWORD_PTR>(this),
                           TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    return TimerID;
}

void TYAV_Timer::Stop() {
    if (TimerID != 0) timeKillEvent(TimerID);
    TimerID = 0;
}

void CALLBACK TimerCallback(UINT /*uTimerID*/, UINT /*uMsg*/, DWORD_PTR dwUser, DWORD_PTR /*dw1*/,
                            DWORD_PTR /*dw2*/) {
    const auto* timer = reinterpret_cast<const TYAV_Timer*>(dwUser);
    const TYAV_TimerProc proc = timer->Callback.load(std::memory_order_acquire);
    // Cleared while running: the tick has nothing to call.
    if (proc != nullptr) proc(timer->UserValue.load(std::memory_order_acquire));
}
