// The operations on handles: open, start, stop, close, send, and the thru
// connections between an input's source and an output's sink.
//
// Locking: each operation takes the API mutex for its work on the client and
// the handle tables, and never holds it while user code runs (the open and
// close notices) or while an input's gate is awaited. Stopping and closing an
// input take its gate first and the API mutex after, never both at once, so
// a callback may call any of these.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "layer.h"

namespace yav::jack {

std::shared_ptr<Input> Jack::FindInput(uintptr_t h) {
    std::lock_guard lock(mu_);
    Enter();
    auto it = inputs_.find(h);
    return it == inputs_.end() ? nullptr : it->second;
}

bool Jack::SinkGone(Output& out) {
    if (out.gone) return true;
    // The process thread tells whether the port is joined (asking the graph
    // here would wait while a change of it is pending). A port that was
    // joined and no longer is has been parted, by hand or because its sink
    // went; only a sink that is gone counts.
    if (out.joined.load(std::memory_order_relaxed)) {
        out.seen_joined = true;
        return false;
    }
    if (!out.seen_joined) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - out.checked < std::chrono::milliseconds(50)) return false;
    out.checked = now;
    out.gone = !jack_port_by_name(client_, out.device.c_str());
    return out.gone;
}

void Jack::AwaitJoined(const Port& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!p.joined.load(std::memory_order_relaxed) && !lost_.load() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void Jack::DropThru(uintptr_t h) {
    for (auto it = thru_.begin(); it != thru_.end();) {
        if (it->input == h || it->output == h) {
            Part(*it);
            it = thru_.erase(it);
        } else {
            ++it;
        }
    }
    CatchSignalsWhileHolding();
}

MMRESULT Jack::Part(Thru& t) {
    if (!t.made) return MMSYSERR_NOERROR;
    if (!client_ || lost_.load()) return MMSYSERR_NODRIVER;
    const auto parted = Unjoin(t.source, t.sink);
    // Unanswered, the record stays, for whoever opens a client next.
    if (!parted) return MMSYSERR_NODRIVER;
    MMRESULT r = MMSYSERR_NOERROR;
    if (*parted != 0) {
        // An end that has gone took the connection with it.
        if (jack_port_by_name(client_, t.source.c_str()) && jack_port_by_name(client_, t.sink.c_str())) {
            return MMSYSERR_ERROR;
        }
        r = MIDIERR_NODEVICE;
    }
    t.made = false;
    record_.Remove({t.source, t.sink});
    return r;
}

void Jack::CatchSignalsWhileHolding() {
    const bool holding = std::any_of(thru_.begin(), thru_.end(), [](const Thru& t) { return t.made; });
    if (holding) {
        signals_.Arm();
    } else {
        signals_.Disarm();
    }
}

void Jack::PartAll() {
    for (Thru& t : thru_) Part(t);
    CatchSignalsWhileHolding();
}

void Jack::EndConnections(const ExitSignals::Caught& caught) {
    std::lock_guard lock(mu_);
    PartAll();
    // Still holding the API mutex: no connection is made after the parting.
    signals_.Resend(caught);
}

bool Jack::Linked(const std::string& source, const std::string& sink) {
    jack_port_t* port = jack_port_by_name(client_, source.c_str());
    return port && jack_port_connected_to(port, sink.c_str());
}

MMRESULT Jack::OpenInput(HMIDIIN* out, UINT id, MIDICALLBACK callback, DWORD_PTR instance) {
    std::shared_ptr<Input> in;
    {
        std::lock_guard lock(mu_);
        if (!EnsureClient()) return MMSYSERR_BADDEVICEID;
        std::string device;
        if (const MMRESULT r = ListedPort(JackPortIsOutput, id, device); r != MMSYSERR_NOERROR) return r;
        in = std::make_shared<Input>(2 * buffer_events_);
        in->handle = (next_id_++ << 2) | kInputTag;
        in->generation = generation_;
        in->device = device;
        in->callback = callback;
        in->instance = instance;
        const std::string name = "in_" + std::to_string(in->handle >> 2);
        in->port = TakePort(idle_inputs_, name, JackPortIsInput);
        if (!in->port) return lost_.load() ? MMSYSERR_NODRIVER : MMSYSERR_NOMEM;
        const auto joined = Join(in->device, jack_port_name(in->port));
        if (!joined) return MMSYSERR_NODRIVER;
        if (*joined != 0) {
            const bool gone = !jack_port_by_name(client_, in->device.c_str());
            GivePort(idle_inputs_, in->port);
            return gone ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
        }
        inputs_.emplace(in->handle, in);
        Publish();
        AwaitJoined(*in);
        *out = reinterpret_cast<HMIDIIN>(in->handle);
    }
    // As winmm does, the callback hears of the open; outside our lock, so
    // that it may call us.
    if (callback) callback(reinterpret_cast<HMIDIIN>(in->handle), MIM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::StartInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    jack_time_t now;
    {
        std::lock_guard lock(mu_);
        if (!Alive(*in)) return MMSYSERR_NODRIVER;
        now = jack_get_time();
    }
    auto gate = Delivery::Gate(*in);
    if (in->closed) return MMSYSERR_INVALHANDLE;
    if (in->run.load() & 1) return MMSYSERR_NOERROR;
    in->start_usecs = now;
    in->run.fetch_add(1);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::StopInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    auto gate = Delivery::Gate(*in);
    if (in->closed) return MMSYSERR_INVALHANDLE;
    if (in->run.load() & 1) in->run.fetch_add(1);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::CloseInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    {
        auto gate = Delivery::Gate(*in);
        if (in->closed) return MMSYSERR_INVALHANDLE;
        in->closed = true;
        if (in->run.load() & 1) in->run.fetch_add(1);
    }
    {
        std::lock_guard lock(mu_);
        inputs_.erase(h);
        if (Alive(*in)) {
            Publish();
            DropThru(h);
            GivePort(idle_inputs_, in->port);
        } else {
            DropThru(h);
        }
        in->port = nullptr;
    }
    if (in->callback) in->callback(reinterpret_cast<HMIDIIN>(h), MIM_CLOSE, in->instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::OpenOutput(HMIDIOUT* out, UINT id) {
    std::lock_guard lock(mu_);
    if (!EnsureClient()) return MMSYSERR_BADDEVICEID;
    std::string device;
    if (const MMRESULT r = ListedPort(JackPortIsInput, id, device); r != MMSYSERR_NOERROR) return r;
    auto o = std::make_shared<Output>(buffer_events_, cycle_events_);
    o->handle = (next_id_++ << 2) | kOutputTag;
    o->generation = generation_;
    o->device = device;
    const std::string name = "out_" + std::to_string(o->handle >> 2);
    const bool fresh = idle_outputs_.empty();
    o->port = TakePort(idle_outputs_, name, JackPortIsOutput);
    if (!o->port) return lost_.load() ? MMSYSERR_NODRIVER : MMSYSERR_NOMEM;
    // A fresh port is not yet emptied each cycle; publish before connecting
    // so that the sink never reads a cycle of whatever its buffer held.
    if (fresh) {
        idle_outputs_.push_back(o->port);
        Publish();
        idle_outputs_.pop_back();
    }
    const auto joined = Join(jack_port_name(o->port), o->device);
    if (!joined) return MMSYSERR_NODRIVER;
    if (*joined != 0) {
        const bool gone = !jack_port_by_name(client_, o->device.c_str());
        GivePort(idle_outputs_, o->port);
        Publish();
        return gone ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
    }
    outputs_.emplace(o->handle, o);
    Publish();
    AwaitJoined(*o);
    *out = reinterpret_cast<HMIDIOUT>(o->handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::CloseOutput(uintptr_t h) {
    std::lock_guard lock(mu_);
    Enter();
    auto it = outputs_.find(h);
    if (it == outputs_.end()) return MMSYSERR_INVALHANDLE;
    std::shared_ptr<Output> o = it->second;
    // What was sent goes out before the port does.
    if (Alive(*o)) Flush(*o);
    outputs_.erase(it);
    if (Alive(*o)) {
        // Idle from the next snapshot on, so emptied every cycle.
        DropThru(h);
        GivePort(idle_outputs_, o->port);
        Publish();
    } else {
        DropThru(h);
    }
    o->port = nullptr;
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::Send(uintptr_t h, DWORD message) {
    std::lock_guard lock(mu_);
    Enter();
    auto it = outputs_.find(h);
    if (it == outputs_.end()) return MMSYSERR_INVALHANDLE;
    Output& o = *it->second;
    if (!Alive(o)) return MMSYSERR_NODRIVER;
    if (SinkGone(o)) return MIDIERR_NODEVICE;

    uint8_t b[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                    static_cast<uint8_t>(message >> 16)};
    OutRecord r{};
    if (b[0] < 0x80) {
        // Running status: the word holds the data bytes only.
        if (o.running == 0) return MMSYSERR_INVALPARAM;
        r.bytes[0] = o.running;
        r.bytes[1] = b[0];
        r.bytes[2] = b[1];
    } else {
        std::memcpy(r.bytes, b, 3);
    }
    const int length = MessageLength(r.bytes[0]);
    if (length == 0) return MMSYSERR_INVALPARAM;
    // A data byte with its top bit set would be read as a status byte.
    for (int i = 1; i < length; ++i) {
        if (r.bytes[i] & 0x80) return MMSYSERR_INVALPARAM;
    }
    r.length = static_cast<uint8_t>(length);
    for (int i = length; i < 3; ++i) r.bytes[i] = 0;
    if (!o.queue.Push(r)) return MIDIERR_NOTREADY;
    if (r.bytes[0] < 0xF0) {
        o.running = r.bytes[0];
    } else if (r.bytes[0] < 0xF8) {
        o.running = 0;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::ThruEnds(uintptr_t hin, uintptr_t hout, Input*& in, Output*& out) {
    Enter();
    auto i = inputs_.find(hin);
    auto o = outputs_.find(hout);
    if (i == inputs_.end() || o == outputs_.end()) return MMSYSERR_INVALHANDLE;
    if (!Alive(*i->second) || !Alive(*o->second)) return MMSYSERR_NODRIVER;
    in = i->second.get();
    out = o->second.get();
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::Connect(uintptr_t hin, uintptr_t hout) {
    std::lock_guard lock(mu_);
    Input* in = nullptr;
    Output* out = nullptr;
    if (const MMRESULT r = ThruEnds(hin, hout, in, out); r != MMSYSERR_NOERROR) return r;
    // Past the exit handler, nothing would part it.
    if (exiting_) return MMSYSERR_NODRIVER;
    for (const Thru& t : thru_) {
        if (t.input == hin && t.output == hout) return MMSYSERR_NOERROR;
    }
    const std::string& source = in->device;
    const std::string& sink = out->device;
    // A connection that stands already is someone else's: left alone.
    if (Linked(source, sink)) {
        thru_.push_back({hin, hout, source, sink, false});
        return MMSYSERR_NOERROR;
    }
    // Written down and the exit signals caught before the connection exists,
    // so that whatever ends the program from here on, it is parted.
    signals_.Arm();
    record_.Intend({source, sink});
    const auto joined = Join(source, sink);
    if (!joined) {
        // The server may yet make it: the entry stays, for the next client.
        CatchSignalsWhileHolding();
        return MMSYSERR_NODRIVER;
    }
    const int r = *joined;
    if (r == 0) {
        record_.Confirm({source, sink});
    } else {
        record_.Remove({source, sink});
    }
    if (r != 0 && r != EEXIST) {
        CatchSignalsWhileHolding();
        if (!jack_port_by_name(client_, source.c_str()) || !jack_port_by_name(client_, sink.c_str()))
            return MIDIERR_NODEVICE;
        return MMSYSERR_ERROR;
    }
    thru_.push_back({hin, hout, source, sink, r == 0});
    CatchSignalsWhileHolding();
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::Disconnect(uintptr_t hin, uintptr_t hout) {
    std::lock_guard lock(mu_);
    Input* in = nullptr;
    Output* out = nullptr;
    if (const MMRESULT r = ThruEnds(hin, hout, in, out); r != MMSYSERR_NOERROR) return r;
    for (auto it = thru_.begin(); it != thru_.end(); ++it) {
        if (it->input != hin || it->output != hout) continue;
        const MMRESULT r = Part(*it);
        if (r == MMSYSERR_NOERROR || r == MIDIERR_NODEVICE) {
            thru_.erase(it);
            CatchSignalsWhileHolding();
        }
        return r;
    }
    // Nothing joins the two.
    return MMSYSERR_ERROR;
}

}  // namespace yav::jack
