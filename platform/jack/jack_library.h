// SPDX-License-Identifier: MIT
// libjack, loaded when it is first needed instead of linked, so that the
// programs reach PipeWire's JACK on a desktop whose loader hands out jackd's
// library. The JACK layer and yav_sfsynth call libjack only through Libjack(),
// a table of the functions they use; <jack/*.h> give the types.
//
// Which library: the libjack.so.0 the system's loader finds (so pw-jack,
// LD_LIBRARY_PATH and a system-wide PipeWire alternative act as they always
// did) when a client opens there; else, when a PipeWire session runs and no
// JACK server is named (JACK_DEFAULT_SERVER, which PipeWire's JACK ignores),
// PipeWire's own JACK library from the multiarch library folder. The first
// library on which a client opens is kept for the life of the process: a
// server lost later is looked for again on that library only.
//
// Threads: Libjack() may be called from any thread, a process thread too (a
// load more than a direct call). The table it returns changes at most
// twice, before any client of ours exists.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>

#include <atomic>
#include <string>
#include <vector>

namespace yav::jack {

// The libjack functions called, without their "jack_" prefix; client_open,
// variadic, apart.
#define YAV_JACK_FUNCTIONS_BUT_OPEN(X) \
    X(acquire_real_time_scheduling)    \
    X(activate)                        \
    X(client_close)                    \
    X(client_name_size)                \
    X(client_real_time_priority)       \
    X(client_thread_id)                \
    X(connect)                         \
    X(deactivate)                      \
    X(disconnect)                      \
    X(drop_real_time_scheduling)       \
    X(free)                            \
    X(get_client_name)                 \
    X(get_cycle_times)                 \
    X(get_ports)                       \
    X(get_sample_rate)                 \
    X(get_time)                        \
    X(is_realtime)                     \
    X(midi_clear_buffer)               \
    X(midi_event_get)                  \
    X(midi_event_write)                \
    X(midi_get_event_count)            \
    X(midi_max_event_size)             \
    X(on_info_shutdown)                \
    X(on_shutdown)                     \
    X(port_by_name)                    \
    X(port_connected)                  \
    X(port_connected_to)               \
    X(port_disconnect)                 \
    X(port_flags)                      \
    X(port_get_buffer)                 \
    X(port_name)                       \
    X(port_register)                   \
    X(port_type)                       \
    X(port_type_get_buffer_size)       \
    X(port_unregister)                 \
    X(set_error_function)              \
    X(set_info_function)               \
    X(set_process_callback)
#define YAV_JACK_FUNCTIONS(X) YAV_JACK_FUNCTIONS_BUT_OPEN(X) X(client_open)

struct JackFunctions {
#define YAV_JACK_MEMBER(name) decltype(&::jack_##name) name;
    YAV_JACK_FUNCTIONS(YAV_JACK_MEMBER)
#undef YAV_JACK_MEMBER
};

namespace library {
// The table now in use: first one that loads on its first call.
extern std::atomic<const JackFunctions*> current;
}  // namespace library

// libjack's functions. client_open picks the library (see above) while none
// has opened a client yet; set_error_function and set_info_function reach
// every library loaded, now or later. Without any library installed every
// call fails the way libjack's do without a server: client_open gives null
// with JackServerFailed, get_time still counts microseconds.
inline const JackFunctions& Libjack() { return *library::current.load(std::memory_order_acquire); }

// Why no client opened, for the one line a program writes: what was tried
// (the JACK server by name, PipeWire's session) and how to start a server.
std::string NoServerText();

// The file of the library in use; empty while none opened a client.
std::string LibraryInUse();

// Tests only, before the first call: the loader's name for the system's
// libjack and the places of PipeWire's, in place of the real ones.
void UseLibraryCandidates(const std::string& system, const std::vector<std::string>& pipewire);

}  // namespace yav::jack
