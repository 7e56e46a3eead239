// SPDX-License-Identifier: MIT
// The real-time side: JACK's process callback and its shutdown notice.
//
// Locking: none. The process thread never allocates, locks, waits or calls
// user code. It reads the published snapshot, copies received events into
// each input's queue, drains each output's queue into its port buffer and
// wakes the delivery thread. It marks each cycle by making cycle_ odd on
// entry and even on leaving, so that the API side knows when an old
// snapshot is out of its sight. It also notes whether each output is still
// joined (jack_port_connected: on this thread libjack reads the current graph
// without waiting for a pending change). The shutdown notice runs on a
// libjack thread and only reports the lost server; the next platform call
// lets go of the client.
#include <jack/midiport.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>

#include "jack_library.h"
#include "published.h"

namespace yav::jack {

int Published::ProcessThunk(jack_nframes_t nframes, void* arg) {
    static_cast<Published*>(arg)->Process(nframes);
    return 0;
}

void Published::ShutdownThunk(jack_status_t, const char* reason, void* arg) {
    auto* self = static_cast<Published*>(arg);
    int none = kNotLost;
    if (self->lost_by_.compare_exchange_strong(none, kNoting)) {
        std::snprintf(self->shutdown_reason_, sizeof self->shutdown_reason_, "%s",
                      reason ? reason : "");
        self->lost_by_.store(kShutDown);
    }
    self->lost_.store(true);
    self->delivery_.Wake();
}

void Published::Process(jack_nframes_t nframes) {
    cycle_.fetch_add(1);
    if (Snapshot* s = live_.load()) {
        jack_nframes_t frames;
        jack_time_t now, next;
        float period;
        if (Libjack().get_cycle_times(rt_client_, &frames, &now, &next, &period) != 0) {
            now = next = Libjack().get_time();
        }
        delivery_.CycleBegins(now, sched_getcpu());
        bool woke = false;
        for (Input* in : s->inputs) {
            in->joined.store(Libjack().port_connected(in->port) > 0, std::memory_order_relaxed);
            void* buf = Libjack().port_get_buffer(in->port, nframes);
            const uint32_t run = in->run.load();
            const uint32_t n = Libjack().midi_get_event_count(buf);
            for (uint32_t i = 0; i < n; ++i) {
                jack_midi_event_t ev;
                if (Libjack().midi_event_get(&ev, buf, i) != 0) continue;
                const jack_time_t at = now + (next - now) * ev.time / (nframes ? nframes : 1);
                in->parser.Feed(ev.buffer, ev.size, [&](uint32_t message) {
                    // The parser runs while stopped too, so that running
                    // status stays right across a start.
                    if ((run & 1) == 0) return;
                    if (in->queue.Push({run, message, at})) {
                        woke = true;
                    } else {
                        in->dropped.fetch_add(1, std::memory_order_relaxed);
                        delivery_.NoteDropped();
                    }
                });
            }
        }
        // Before the outputs: a delivery thread on another processor (an
        // ordinary server) starts at once.
        if (woke) delivery_.Queued();
        for (Output* out : s->outputs) {
            out->joined.store(Libjack().port_connected(out->port) > 0, std::memory_order_relaxed);
            void* buf = Libjack().port_get_buffer(out->port, nframes);
            Libjack().midi_clear_buffer(buf);
            // At most half the buffer: the sink's buffer is no larger, and
            // JACK merges every port connected to it into that one, losing
            // what does not fit. Nor more events than the server carries a
            // cycle. The rest waits for the next cycle. An event is written
            // only if it too fits within the half, judged by what the one
            // before took (a short message's cost does not vary).
            const size_t empty = Libjack().midi_max_event_size(buf);
            size_t cost = 0;
            OutRecord r;
            for (size_t written = 0; written < out->cycle_events && out->queue.Peek(r); ++written) {
                const size_t room = Libjack().midi_max_event_size(buf);
                if (empty - room + cost > empty / 2 ||
                    Libjack().midi_event_write(buf, 0, r.bytes, r.length) != 0) {
                    break;
                }
                cost = std::max(cost, room - Libjack().midi_max_event_size(buf));
                out->queue.Drop();
            }
        }
        for (jack_port_t* port : s->idle_outputs) {
            Libjack().midi_clear_buffer(Libjack().port_get_buffer(port, nframes));
        }
    }
    cycle_.fetch_add(1);
}

}  // namespace yav::jack
