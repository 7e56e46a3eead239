// SPDX-License-Identifier: MIT
// What the JACK MIDI layer offers beyond the winmm functions it implements.
//
// Devices: MIDI inputs are the JACK MIDI ports of other clients that produce
// data, MIDI outputs those that consume it. The first list a process reads is
// in the order of their full names ("client:port"), compared with numbers
// taken as numbers (so "midi_2" comes before "midi_10"); in every later one
// the ports listed before keep their places and ports that appeared since
// follow them, in that same order among themselves. A port that goes away
// keeps its place too, as a device whose capability query and open answer
// MMSYSERR_BADDEVICEID (and that takes its place up again should a port of
// that name come back), for as long as the program keeps using the list; a
// count call that comes after a second in which the program made no list
// call of that kind (count, capability query, open) drops those places, and
// so does one that finds 1,024 of them; without a server the lists are
// empty. So no index that the program found,
// by name or otherwise, moves or comes to mean another port while it goes on,
// without a second's pause, to open it, whatever ports other programs
// register or remove meanwhile,
// even across the count calls that the toolkit's name queries and opens
// make; and a port that exists the whole time is always found by name. The
// ports of our own client are never devices. A device's name is its full
// name, shortened in the middle when it does not fit the record and
// numbered when still equal to another's (device_names.h).
// A device index means the port at that place in the list as the program's
// last count call read it (midiInGetNumDevs for inputs, midiOutGetNumDevs for
// outputs), and keeps that meaning until its next count call of that kind,
// whatever other programs register or remove meanwhile: capability queries
// and opens use that same list (read at the first of them when no count call
// came yet). An open checks that the port is still there under its name and
// answers MMSYSERR_BADDEVICEID when it has gone, never opening another port.
//
// The process has one JACK client, opened on first use and named after the
// program; it never starts a server. When the server goes away, open handles
// go dead: closing and stopping them still succeeds, everything else answers
// an error; the next call that needs the server tries to reach it again. No
// call waits on the server longer than about two seconds: one that would
// answers MMSYSERR_NODRIVER, and the server counts as lost. Letting go of a
// client is told in one line on standard error, naming the server and why
// (its shutdown notice and reason, a request unanswered for so long, a cycle
// never seen ending), as is a server that cannot be reached.
//
// An output whose sink has gone answers MIDIERR_NODEVICE to every send until
// it is closed; so do midiConnect and midiDisconnect when an end has gone.
//
// Input callbacks (the MIDICALLBACK of midiInOpen): MIM_OPEN and MIM_CLOSE run
// on the thread that opens or closes; MIM_DATA runs on the layer's delivery
// thread, never on JACK's real-time thread, one message at a time. When the
// server runs real-time, the delivery thread does too, one priority below
// JACK's process thread (without permission for that it stays an ordinary
// thread and says so once on standard error): a slow callback delays only
// further input, never JACK's cycle. midiInStop
// and midiInClose wait for a callback of that handle that is running, and
// none runs after they return: never call them holding a lock the callback
// takes. A callback may call them, on its own handle or another, and any
// other function here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yav/platform.h"

namespace yav::jack {

// Records a handle's queue holds, sized to what a JACK MIDI port buffer can
// carry in one cycle: an output's a whole buffer (two cycles of the half
// buffer that each cycle writes), an input's two whole buffers, so that a
// delivery thread woken a cycle late loses nothing. A full output queue makes
// midiOutShortMsg answer MIDIERR_NOTREADY; a full input queue drops what
// arrives, and counts it (DroppedInput). 0 for a handle that is not open.
size_t QueueCapacity(HMIDIIN handle);
size_t QueueCapacity(HMIDIOUT handle);

// Whether the calling thread is our client's JACK process thread. For tests
// that check where callbacks run.
bool OnProcessThread();

// Messages dropped so far on an input because its queue was full.
uint64_t DroppedInput(HMIDIIN handle);

// How often the delivery thread was woken with no input, to follow the
// process thread to another processor or to its new priority. For tests
// that count the thread's wakes.
uint64_t DeliveryFollowWakes();

}  // namespace yav::jack
