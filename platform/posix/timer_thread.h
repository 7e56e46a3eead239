// Periodic and one-shot timer events, each on a thread of its own.
#pragma once

#include <cstdint>

#include "yav/platform.h"

namespace yav::posix {

// Starts an event; 0 when it cannot (no procedure, a delay of 0). A periodic
// event's deadlines are the start plus whole periods, so ticks do not drift.
UINT TimerStart(UINT delayMs, LPTIMECALLBACK proc, DWORD_PTR user, bool periodic);

// Cancels an event. When it returns, the procedure is not running and is not
// called again (except when the procedure cancels its own event: then it
// finishes the tick it is in). MMSYSERR_INVALPARAM for an unknown identifier.
MMRESULT TimerKill(UINT id);

}  // namespace yav::posix
