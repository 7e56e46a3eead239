// SPDX-License-Identifier: MIT
// What the Windows tests share: the loopback driver's port names and count,
// and a wait for a condition with a generous bound.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "eventually.h"

namespace yav::wine_test {

// The prefix's "Pairs" setting, as the script that set it says; the driver's
// default otherwise.
inline int Pairs() {
    const char* v = std::getenv("YAV_LOOPBACK_PAIRS");
    return v != nullptr && *v != '\0' ? std::atoi(v) : 4;
}

inline std::string InName(int k) { return "YAV Loopback In " + std::to_string(k + 1); }
inline std::string OutName(int k) { return "YAV Loopback Out " + std::to_string(k + 1); }

using yav::test::Eventually;

// Milliseconds on winmm's clock, the one its time stamps count on.
inline DWORD Now() { return timeGetTime(); }

}  // namespace yav::wine_test
