// SPDX-License-Identifier: MIT
// Periodic and one-shot timer events, each on a thread of its own.
#pragma once

#include <cstdint>

#include "yav/platform.h"

#include <chrono>

namespace yav::posix {

// The deadline after `prev`: one period on, or, when `now` has passed that
// already (a stall), the first deadline after `now` in the same phase.
std::chrono::steady_clock::time_point NextDeadline(std::chrono::steady_clock::time_point prev,
                                                   std::chrono::steady_clock::duration period,
                                                   std::chrono::steady_clock::time_point now);

// Starts an event; 0 when it cannot (no procedure, a delay of 0). A periodic
// event's deadlines are the start plus whole periods, so ticks do not drift.
UINT TimerStart(UINT delayMs, LPTIMECALLBACK proc, DWORD_PTR user, bool periodic);

// Cancels an event. When it returns, the procedure is not running and is not
// called again (except when the procedure cancels its own event: then it
// finishes the tick it is in). MMSYSERR_INVALPARAM for an unknown identifier.
MMRESULT TimerKill(UINT id);

}  // namespace yav::posix
