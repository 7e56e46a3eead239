// SPDX-License-Identifier: MIT
// The operations on handles (handles.h): open, start, stop, close, send and
// the thru connections, and the client's coming and going as the parts see
// it. The locking rules are at the top of handles.h.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "handles.h"
#include "jack_library.h"

namespace yav::jack {

Handles& Handles::Get() {
    // Never destroyed: toolkit objects with static lifetime may still
    // close their handles after our exit handler has run.
    static Handles* instance = new Handles;
    return *instance;
}

Handles::Handles() {
    std::atexit([] { Get().AtExit(); });
}

void Handles::Enter() {
    if (client_.Lost()) Reset();
}

bool Handles::EnsureClient() {
    Enter();
    if (client_.Opened()) return true;
    if (client_.Exiting()) return false;
    if (client_.Abandoned()) {
        if (!client_.CloseAbandoned()) return false;
        published_.FreeRetired();
    }
    jack_client_t* c =
        client_.Open(&Published::ProcessThunk, &Published::ShutdownThunk, &published_);
    if (!c) return false;
    published_.Use(c);
    delivery_.Start();
    delivery_.Schedule(c);
    connections_.PartStale(client_);
    return true;
}

// The client must still be closed, which also ends its threads; a client
// that cannot be closed now is closed before the next one opens.
void Handles::Reset() {
    if (client_.Opened()) client_.TellGivenUp(published_.LostWhy());
    published_.ForgetWhy();
    const bool replaced = client_.Opened() && client_.Replaced();
    jack_client_t* c = client_.Release();
    if (!c) return;
    delivery_.Unschedule();
    // What we made stays in the record, for the next client to part.
    connections_.Forget();
    pool_.Clear();
    published_.Withdraw();
    if (replaced) {
        // A client of a server run that has ended, with another answering
        // now: libjack crashes closing it, and no cycle of it runs again. It
        // is left unclosed, its snapshots among the retired.
    } else if (client_.Close(c)) {
        published_.Closed();
    } else {
        client_.Abandon(c);
        // Its process thread may yet run, but sees no ports from its next
        // cycle on; the ports stay as they are until this one is over.
        if (!published_.Quiesce()) return;
    }
    // Dead already (no client, then another generation); this only keeps
    // the pointers from looking usable.
    for (auto& [h, in] : inputs_) in->port = nullptr;
    for (auto& [h, out] : outputs_) out->port = nullptr;
}

void Handles::AtExit() {
    {
        std::lock_guard lock(mu_);
        client_.SetExiting();
        // Connections between other clients' ports outlive our client;
        // the ones we made go with the program, as its handles do.
        connections_.PartAll(client_);
        connections_.Forget();
        delivery_.Unschedule();
        if (client_.CloseAtExit()) published_.ClosedAtExit();
    }
    delivery_.Stop();
}

void Handles::EndConnections(const ExitSignals::Caught& caught) {
    std::lock_guard lock(mu_);
    connections_.PartAll(client_);
    // Still holding the API mutex: no connection is made after the parting.
    connections_.Resend(caught);
}

UINT Handles::Count(unsigned long flags) {
    std::lock_guard lock(mu_);
    List(flags);
    return client_.ListSize(flags);
}

bool Handles::DeviceName(unsigned long flags, UINT_PTR index, std::string& name) {
    std::lock_guard lock(mu_);
    if (!EnsureClient()) return false;
    if (!client_.ListRead(flags)) List(flags);
    return client_.ShownName(flags, index, name);
}

void Handles::List(unsigned long flags) {
    const bool have_client = EnsureClient();
    client_.List(flags, have_client);
}

MMRESULT Handles::ListedPort(unsigned long flags, UINT id, std::string& port) {
    if (!client_.ListRead(flags)) List(flags);
    return client_.ListedPort(flags, id, port);
}

bool Handles::OnProcessThread() {
    std::lock_guard lock(mu_);
    return client_.OnProcessThread();
}

uint64_t Handles::Dropped(uintptr_t h) {
    std::lock_guard lock(mu_);
    auto it = inputs_.find(h);
    return it == inputs_.end() ? 0 : it->second->dropped.load();
}

size_t Handles::QueueCapacity(uintptr_t h) {
    std::lock_guard lock(mu_);
    if (auto in = inputs_.find(h); in != inputs_.end()) return in->second->queue.Capacity();
    if (auto out = outputs_.find(h); out != outputs_.end()) return out->second->queue.Capacity();
    return 0;
}

void Handles::Publish(jack_port_t* also_idle) {
    std::vector<std::shared_ptr<Input>> ins;
    std::vector<std::shared_ptr<Output>> outs;
    for (auto& [h, in] : inputs_) {
        if (client_.Alive(*in)) ins.push_back(in);
    }
    for (auto& [h, out] : outputs_) {
        if (client_.Alive(*out)) outs.push_back(out);
    }
    std::vector<jack_port_t*> idle = pool_.IdleOutputs();
    if (also_idle) idle.push_back(also_idle);
    published_.Publish(ins, outs, idle);
}

std::shared_ptr<Input> Handles::FindInput(uintptr_t h) {
    std::lock_guard lock(mu_);
    Enter();
    auto it = inputs_.find(h);
    return it == inputs_.end() ? nullptr : it->second;
}

bool Handles::SinkGone(Output& out) {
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
    out.gone = !client_.Exists(out.device);
    return out.gone;
}

void Handles::AwaitJoined(const Port& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!p.joined.load(std::memory_order_relaxed) && !client_.Lost() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

MMRESULT Handles::OpenInput(HMIDIIN* out, UINT id, MIDICALLBACK callback, DWORD_PTR instance) {
    std::shared_ptr<Input> in;
    {
        std::lock_guard lock(mu_);
        if (!EnsureClient()) return MMSYSERR_BADDEVICEID;
        std::string device;
        if (const MMRESULT r = ListedPort(JackPortIsOutput, id, device); r != MMSYSERR_NOERROR)
            return r;
        in = std::make_shared<Input>(2 * client_.BufferEvents());
        in->handle = (next_id_++ << 2) | kInputTag;
        in->generation = client_.Generation();
        in->device = device;
        in->callback = callback;
        in->instance = instance;
        const std::string name = "in_" + std::to_string(in->handle >> 2);
        in->port = pool_.Take(client_, JackPortIsInput, name);
        if (!in->port) return client_.ServerGone() ? MMSYSERR_NODRIVER : MMSYSERR_NOMEM;
        const auto joined = client_.Join(in->device, Libjack().port_name(in->port));
        if (!joined) return MMSYSERR_NODRIVER;
        if (*joined != 0) {
            const bool gone = !client_.Exists(in->device);
            pool_.Give(client_, JackPortIsInput, in->port);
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

MMRESULT Handles::StartInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    jack_time_t now;
    {
        std::lock_guard lock(mu_);
        if (!client_.Alive(*in)) return MMSYSERR_NODRIVER;
        now = Libjack().get_time();
    }
    auto gate = Delivery::Gate(*in);
    if (in->closed) return MMSYSERR_INVALHANDLE;
    if (in->run.load() & 1) return MMSYSERR_NOERROR;
    in->start_usecs = now;
    in->run.fetch_add(1);
    return MMSYSERR_NOERROR;
}

MMRESULT Handles::StopInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    auto gate = Delivery::Gate(*in);
    if (in->closed) return MMSYSERR_INVALHANDLE;
    if (in->run.load() & 1) in->run.fetch_add(1);
    return MMSYSERR_NOERROR;
}

MMRESULT Handles::CloseInput(uintptr_t h) {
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
        if (client_.Alive(*in)) {
            Publish();
            connections_.DropThru(client_, h);
            pool_.Give(client_, JackPortIsInput, in->port);
        } else {
            connections_.DropThru(client_, h);
        }
        in->port = nullptr;
    }
    if (in->callback) in->callback(reinterpret_cast<HMIDIIN>(h), MIM_CLOSE, in->instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Handles::OpenOutput(HMIDIOUT* out, UINT id) {
    std::lock_guard lock(mu_);
    if (!EnsureClient()) return MMSYSERR_BADDEVICEID;
    std::string device;
    if (const MMRESULT r = ListedPort(JackPortIsInput, id, device); r != MMSYSERR_NOERROR) return r;
    auto o = std::make_shared<Output>(client_.BufferEvents(), client_.CycleEvents());
    o->handle = (next_id_++ << 2) | kOutputTag;
    o->generation = client_.Generation();
    o->device = device;
    const std::string name = "out_" + std::to_string(o->handle >> 2);
    const bool fresh = pool_.Empty(JackPortIsOutput);
    o->port = pool_.Take(client_, JackPortIsOutput, name);
    if (!o->port) return client_.ServerGone() ? MMSYSERR_NODRIVER : MMSYSERR_NOMEM;
    // A fresh port is not yet emptied each cycle; publish before connecting
    // so that the sink never reads a cycle of whatever its buffer held.
    if (fresh) Publish(o->port);
    const auto joined = client_.Join(Libjack().port_name(o->port), o->device);
    if (!joined) return MMSYSERR_NODRIVER;
    if (*joined != 0) {
        const bool gone = !client_.Exists(o->device);
        pool_.Give(client_, JackPortIsOutput, o->port);
        Publish();
        return gone ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
    }
    outputs_.emplace(o->handle, o);
    Publish();
    AwaitJoined(*o);
    *out = reinterpret_cast<HMIDIOUT>(o->handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Handles::CloseOutput(uintptr_t h) {
    std::lock_guard lock(mu_);
    Enter();
    auto it = outputs_.find(h);
    if (it == outputs_.end()) return MMSYSERR_INVALHANDLE;
    std::shared_ptr<Output> o = it->second;
    // What was sent goes out before the port does.
    if (client_.Alive(*o)) published_.Flush(*o);
    outputs_.erase(it);
    if (client_.Alive(*o)) {
        // Idle from the next snapshot on, so emptied every cycle.
        connections_.DropThru(client_, h);
        pool_.Give(client_, JackPortIsOutput, o->port);
        Publish();
    } else {
        connections_.DropThru(client_, h);
    }
    o->port = nullptr;
    return MMSYSERR_NOERROR;
}

MMRESULT Handles::Send(uintptr_t h, DWORD message) {
    std::lock_guard lock(mu_);
    Enter();
    auto it = outputs_.find(h);
    if (it == outputs_.end()) return MMSYSERR_INVALHANDLE;
    Output& o = *it->second;
    if (!client_.Alive(o)) return MMSYSERR_NODRIVER;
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

MMRESULT Handles::ThruEnds(uintptr_t hin, uintptr_t hout, Input*& in, Output*& out) {
    Enter();
    auto i = inputs_.find(hin);
    auto o = outputs_.find(hout);
    if (i == inputs_.end() || o == outputs_.end()) return MMSYSERR_INVALHANDLE;
    if (!client_.Alive(*i->second) || !client_.Alive(*o->second)) return MMSYSERR_NODRIVER;
    in = i->second.get();
    out = o->second.get();
    return MMSYSERR_NOERROR;
}

MMRESULT Handles::Connect(uintptr_t hin, uintptr_t hout) {
    std::lock_guard lock(mu_);
    Input* in = nullptr;
    Output* out = nullptr;
    if (const MMRESULT r = ThruEnds(hin, hout, in, out); r != MMSYSERR_NOERROR) return r;
    // Past the exit handler, nothing would part it.
    if (client_.Exiting()) return MMSYSERR_NODRIVER;
    return connections_.Connect(client_, hin, hout, in->device, out->device);
}

MMRESULT Handles::Disconnect(uintptr_t hin, uintptr_t hout) {
    std::lock_guard lock(mu_);
    Input* in = nullptr;
    Output* out = nullptr;
    if (const MMRESULT r = ThruEnds(hin, hout, in, out); r != MMSYSERR_NOERROR) return r;
    return connections_.Disconnect(client_, hin, hout);
}

}  // namespace yav::jack
