// SPDX-License-Identifier: MIT
// A scripted platform for tests: MIDI devices with raw name fields, answers
// set per call, an ordered log of every platform call, received messages
// delivered from a thread of the world's own, thru connections that really
// forward, and timer events that a test ticks by hand.
//
// Linking the `yav_sim` library provides the winmm MIDI and timer functions
// of platform/include/yav/win32_decls.h. Everything here is thread-safe.
//
// Input callbacks keep the JACK layer's contract: MIM_DATA runs on the world's
// delivery thread; midiInStop and midiInClose wait for a running callback of
// theirs, so are never called holding a lock that the callback takes; a
// callback may call them itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "yav/platform.h"

namespace yav::sim {

using NameField = std::array<char, MAXPNAMELEN>;

// A name field from text: NUL-padded, cut to 32 characters (32 leave no NUL).
NameField Name(const std::string& text);

// Back to an empty world: no devices, no handles, no timers, empty log, no
// scripted answers. Waits until no delivery is running.
void Reset();

// Devices, appended at the next index; returns that index.
int AddInput(const std::string& name);
int AddInputRaw(const NameField& name);
int AddOutput(const std::string& name);
int AddOutputRaw(const NameField& name);

// Platform calls whose answer a test may set.
enum class Call {
    midiInGetNumDevs,
    midiInGetDevCapsA,
    midiInOpen,
    midiInClose,
    midiInStart,
    midiInStop,
    midiOutGetNumDevs,
    midiOutGetDevCapsA,
    midiOutOpen,
    midiOutClose,
    midiOutShortMsg,
    midiConnect,
    midiDisconnect,
    timeSetEvent,
    timeKillEvent,
};

// The next `times` calls of `call` answer `answer` without doing their work
// (for timeSetEvent: a non-zero answer is ignored, 0 refuses the event).
void FailNext(Call call, MMRESULT answer, int times = 1);
// Only the n-th call of `call` from now (1 for the next) answers `answer`.
// For the count calls the answer is the count they return.
void FailAt(Call call, int n, MMRESULT answer);

// The log: one line per platform call, in order, e.g.
//   "midiInGetNumDevs() -> 2"
//   "midiInGetDevCapsA(1, 44) -> 0"
//   "midiInOpen(dev=0, flags=0x30000) -> 0 in#1"
//   "midiInStart(in#1) -> 0"
//   "midiOutOpen(dev=4294967295, flags=0x0) -> 2"
//   "midiOutShortMsg(out#1, 0x0500b0) -> 0"
//   "midiConnect(in#1, out#1) -> 0"
//   "timeSetEvent(500, 250, periodic) -> 1"
//   "timeKillEvent(1) -> 0"
// Handles print as in#N / out#N (N counts opens from 1 since Reset), the null
// handle as null.
std::vector<std::string> Log();
void ClearLog();
// A line of the caller's own in the log, in its place among the platform's
// calls (a test writes another component's calls there).
void LogLine(const std::string& line);
// The log lines whose call name starts with `prefix` (e.g. "midiIn").
std::vector<std::string> LogOf(const std::string& prefix);

// Handle names as the log prints them, for the handles a port holds.
std::string HandleName(HMIDIIN h);
std::string HandleName(HMIDIOUT h);

// Received input. The message is queued and delivered on the world's delivery
// thread to the callback of the handle open on input device `device`, if that
// handle is open with a callback and (for MIM_DATA) started. Thru connections
// of that input get MIM_DATA messages too.
void Inject(int device, UINT msg, DWORD_PTR param1, DWORD_PTR param2);
// A short message: bytes packed status-lowest.
void InjectShort(int device, uint8_t status, uint8_t data1, uint8_t data2, uint32_t timestamp);
// Waits until every message injected so far has been delivered or dropped.
void Drain();

// Packed short messages that reached output device `device`, through
// midiOutShortMsg on an open handle or through a thru connection, in order.
std::vector<DWORD> Received(int device);

// Timer events that timeSetEvent created and timeKillEvent has not killed.
std::vector<UINT> LiveTimers();
// The delay and resolution an event was started with.
struct TimerInfo {
    UINT delay;
    UINT resolution;
};
TimerInfo Timer(UINT id);
// Calls every live event's procedure once, on the calling thread.
void TickTimers();

}  // namespace yav::sim
