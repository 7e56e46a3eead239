// SPDX-License-Identifier: MIT
// The JACK layer benchmarks' own client: a source port "out" that writes
// messages numbered in their data bytes (one every few cycles, at a rate, or
// as many as a buffer holds), and a sink port "in" that counts what arrives,
// checks its order and, when asked, stamps it. Its process thread and the
// benchmark meet through atomics and lock-free rings.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "spsc_ring.h"

namespace yav::bench {

// A message carries a 14-bit sequence number in its two data bytes.
constexpr uint32_t kSeqMask = 0x3FFF;
constexpr uint8_t kStatus = 0x90;

struct Stamp {
    uint32_t seq = 0;
    jack_time_t cycle = 0;  // the server's start of the cycle that wrote or read it
    jack_time_t at = 0;     // when the peer's cycle began, or the callback ran
};

// The benchmark's own JACK client: source port "out", sink port "in".
class Peer {
public:
    enum Mode { kQuiet, kProbe, kFlood, kFill };

    bool Open() {
        jack_status_t status{};
        client_ = jack_client_open(
            "bench-peer", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
            &status);
        if (!client_) return false;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!out_ || !in_) return false;
        jack_set_process_callback(client_, &Peer::ProcessThunk, this);
        jack_set_xrun_callback(
            client_,
            [](void* self) {
                static_cast<Peer*>(self)->xruns++;
                return 0;
            },
            this);
        return jack_activate(client_) == 0;
    }

    ~Peer() {
        if (client_) jack_client_close(client_);
    }

    jack_client_t* Client() const { return client_; }

    // Source: one message every `every` cycles, stamped, the first `every`
    // cycles from now. Called while quiet.
    void Probe(unsigned every) {
        every_.store(every);
        cycles_.store(0, std::memory_order_relaxed);
        mode_.store(kProbe);
    }
    // Source: `per_cycle` messages a cycle (a fraction carries over).
    void Flood(double per_cycle) {
        per_cycle_.store(per_cycle);
        mode_.store(kFlood);
    }
    // Source: as many messages a cycle as the port buffer holds.
    void Fill() { mode_.store(kFill); }
    // Stops the source, waits for its last cycle, and starts its numbers anew.
    void Quiet() {
        mode_.store(kQuiet);
        const auto period = std::chrono::microseconds(1000000ull * jack_get_buffer_size(client_) /
                                                      jack_get_sample_rate(client_));
        std::this_thread::sleep_for(4 * period + std::chrono::milliseconds(2));
        seq_.store(0);
        carry_ = 0;
    }

    // Sink: counts, order and (when asked) stamps start anew.
    void ResetSink(bool stamp) {
        received.store(0);
        disorder.store(0);
        expected_.store(0);
        stamp_sink_.store(stamp);
    }

    std::atomic<uint64_t> written{0};   // by the source
    std::atomic<uint64_t> received{0};  // by the sink
    std::atomic<uint64_t> disorder{0};  // sink: out of sequence
    std::atomic<uint64_t> lost{0};      // sink: lost by JACK
    std::atomic<int> xruns{0};
    std::atomic<uint32_t> fill_most{0};       // most a cycle's buffer took
    jack::SpscRing<Stamp> probes{1 << 14};    // source's stamps
    jack::SpscRing<Stamp> arrivals{1 << 14};  // sink's stamps
    // The server's start of every cycle, while the sink stamps.
    jack::SpscRing<jack_time_t> cycles{1 << 14};

private:
    static int ProcessThunk(jack_nframes_t n, void* self) {
        static_cast<Peer*>(self)->Process(n);
        return 0;
    }

    bool Write(void* buf, jack_time_t cycle, jack_time_t at, bool stamp) {
        const uint32_t seq = seq_.load(std::memory_order_relaxed);
        const uint8_t bytes[3] = {kStatus, static_cast<uint8_t>(seq & 0x7F),
                                  static_cast<uint8_t>((seq >> 7) & 0x7F)};
        if (jack_midi_event_write(buf, 0, bytes, 3) != 0) return false;
        if (stamp) probes.Push({seq, cycle, at});
        seq_.store((seq + 1) & kSeqMask, std::memory_order_relaxed);
        written.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    void Process(jack_nframes_t n) {
        const jack_time_t begun = jack_get_time();
        jack_nframes_t frames;
        jack_time_t cycle, next;
        float period;
        if (jack_get_cycle_times(client_, &frames, &cycle, &next, &period) != 0)
            cycle = jack_get_time();
        void* out = jack_port_get_buffer(out_, n);
        jack_midi_clear_buffer(out);
        switch (mode_.load(std::memory_order_relaxed)) {
            case kQuiet:
                break;
            case kProbe:
                if ((cycles_.fetch_add(1, std::memory_order_relaxed) + 1) %
                        every_.load(std::memory_order_relaxed) ==
                    0) {
                    Write(out, cycle, begun, true);
                }
                break;
            case kFlood: {
                carry_ += per_cycle_.load(std::memory_order_relaxed);
                const auto k = static_cast<uint32_t>(carry_);
                carry_ -= k;
                for (uint32_t i = 0; i < k && Write(out, cycle, begun, false); ++i) {
                }
                break;
            }
            case kFill: {
                uint32_t k = 0;
                while (Write(out, cycle, begun, false)) ++k;
                if (k > fill_most.load(std::memory_order_relaxed)) fill_most.store(k);
                break;
            }
        }
        void* in = jack_port_get_buffer(in_, n);
        lost.fetch_add(jack_midi_get_lost_event_count(in), std::memory_order_relaxed);
        const uint32_t count = jack_midi_get_event_count(in);
        const bool stamp = stamp_sink_.load(std::memory_order_relaxed);
        if (stamp) cycles.Push(cycle);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, in, i) != 0 || ev.size != 3) continue;
            const uint32_t seq = ev.buffer[1] | uint32_t{ev.buffer[2]} << 7;
            if (seq != expected_.load(std::memory_order_relaxed)) disorder.fetch_add(1);
            expected_.store((seq + 1) & kSeqMask, std::memory_order_relaxed);
            received.fetch_add(1, std::memory_order_relaxed);
            if (stamp) arrivals.Push({seq, cycle, begun});
        }
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<Mode> mode_{kQuiet};
    std::atomic<unsigned> every_{1};
    std::atomic<double> per_cycle_{0};
    std::atomic<uint32_t> seq_{0};
    double carry_ = 0;                 // process thread, or while quiet
    std::atomic<unsigned> cycles_{0};  // the process thread's while probing
    std::atomic<uint32_t> expected_{0};
    std::atomic<bool> stamp_sink_{false};
};

}  // namespace yav::bench
