// SPDX-License-Identifier: MIT
#include "peer_client.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace yav::test {

// Runs a JACK client whose source ports play out queued events and whose sink ports record
// arrivals. Send queues an event, Process writes it into a port buffer in a later cycle and then
// logs it for TakeSent; Process also queues what sinks get for Receive to collect. The rings are
// the only path for events between the caller and the process callback, so the port lists must not
// change while the client is active.
bool PeerClient::Open(const std::string& name, const std::vector<std::string>& sources,
                      const std::vector<std::string>& sinks) {
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (!client_) return false;
    auto add = [&](std::vector<Port>& ports, const std::string& port, unsigned long flags) {
        Port p;
        p.port = jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        p.queue = std::make_unique<jack::SpscRing<PeerEvent>>(1 << 16);
        p.sent = std::make_unique<jack::SpscRing<PeerEvent>>(1 << 16);
        p.per_cycle = std::make_unique<std::atomic<size_t>>(0);
        ports.push_back(std::move(p));
        // A failed registration still leaves its entry in the list, but Open then returns before
        // activation, so Process never meets the null port.
        return ports.back().port != nullptr;
    };
    for (const auto& s : sources) {
        if (!add(sources_, s, JackPortIsOutput)) return false;
    }
    for (const auto& s : sinks) {
        if (!add(sinks_, s, JackPortIsInput)) return false;
    }
    jack_set_process_callback(client_, &PeerClient::Process, this);
    jack_set_xrun_callback(client_, &PeerClient::Xrun, this);
    return jack_activate(client_) == 0;
}

void PeerClient::Close() {
    // Closing comes first because Process uses the ports and rings cleared below; the null check
    // lets Close run again or after a failed Open.
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    sources_.clear();
    sinks_.clear();
}

std::string PeerClient::SourceName(size_t i) const { return jack_port_name(sources_.at(i).port); }
std::string PeerClient::SinkName(size_t i) const { return jack_port_name(sinks_.at(i).port); }

bool PeerClient::Joined(size_t source) const {
    return source < sources_.size() && jack_port_connected(sources_[source].port) > 0;
}

bool PeerClient::Send(size_t source, const std::vector<uint8_t>& bytes) {
    PeerEvent e;
    if (bytes.size() > sizeof e.bytes) return false;
    e.size = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), e.bytes);
    // True means queued, not yet sent. An unknown source index throws here, whereas Joined answers
    // false.
    return sources_.at(source).queue->Push(e);
}

std::vector<PeerEvent> PeerClient::TakeSent(size_t source) {
    std::vector<PeerEvent> out;
    PeerEvent e;
    while (sources_.at(source).sent->Pop(e)) out.push_back(e);
    return out;
}

std::vector<PeerEvent> PeerClient::Receive(size_t sink, size_t count,
                                           std::chrono::milliseconds timeout) {
    Port& p = sinks_.at(sink);
    std::vector<PeerEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        PeerEvent e;
        while (p.queue->Pop(e)) out.push_back(e);
        // The queue is drained before this test, so even a zero timeout returns what is waiting;
        // the result can hold more than count, or fewer at the deadline.
        if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int PeerClient::Xrun(void* arg) {
    static_cast<PeerClient*>(arg)->xruns_++;
    return 0;
}

int PeerClient::Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<PeerClient*>(arg);
    const jack_time_t now = jack_get_time();
    for (Port& p : self->sources_) {
        void* buf = jack_port_get_buffer(p.port, n);
        jack_midi_clear_buffer(buf);
        PeerEvent e;
        const size_t limit = p.per_cycle->load();
        // Peek leaves an event queued until its write succeeds, so one that finds the buffer full
        // waits for the next cycle. With a limit of 2 and five events queued, three cycles send 2,
        // 2 and 1.
        for (size_t written = 0; (limit == 0 || written < limit) && p.queue->Peek(e); ++written) {
            if (jack_midi_event_write(buf, 0, e.bytes, e.size) != 0) break;
            p.queue->Drop();
            e.usecs = now;
            p.sent->Push(e);
        }
    }
    for (Port& p : self->sinks_) {
        void* buf = jack_port_get_buffer(p.port, n);
        const uint32_t count = jack_midi_get_event_count(buf);
        if (const uint32_t lost = jack_midi_get_lost_event_count(buf))
            self->lost_ += static_cast<int>(lost);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buf, i) != 0) continue;
            PeerEvent e;
            // Longer events are cut to the array: a 20-byte one is recorded as its first 15 bytes.
            e.size = static_cast<uint8_t>(std::min<size_t>(ev.size, sizeof e.bytes));
            std::memcpy(e.bytes, ev.buffer, e.size);
            e.usecs = now;
            p.queue->Push(e);
        }
    }
    return 0;
}

}  // namespace yav::test
