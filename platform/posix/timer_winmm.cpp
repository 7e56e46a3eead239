// SPDX-License-Identifier: MIT
// The winmm timer functions over our timer thread.
#include "timer_thread.h"

WINMMAPI MMRESULT WINAPI timeSetEvent(UINT uDelay, UINT /*uResolution*/, LPTIMECALLBACK fptc,
                                      DWORD_PTR dwUser, UINT fuEvent) {
    // Only procedures are supported as the kind of callback.
    if ((fuEvent & ~TIME_PERIODIC) != TIME_CALLBACK_FUNCTION) return 0;
    return yav::posix::TimerStart(uDelay, fptc, dwUser, (fuEvent & TIME_PERIODIC) != 0);
}

WINMMAPI MMRESULT WINAPI timeKillEvent(UINT uTimerID) { return yav::posix::TimerKill(uTimerID); }
