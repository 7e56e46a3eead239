// The winmm MIDI functions over JACK MIDI.
//
// Threads, and what each may touch:
// - JACK's process thread (real time) reads the published snapshot of open
//   ports, copies received events into each input's queue and drains each
//   output's queue into its port buffer. It never allocates, locks or calls
//   user code; it wakes the delivery thread with sem_post.
// - The delivery thread (ours) empties the input queues and calls each
//   input's callback, holding that input's gate while it does.
// - Callers' threads run the winmm functions, serialised by one mutex that
//   is never held while user code runs or while a gate is awaited.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jack_platform.h"
#include "midi_stream.h"
#include "spsc_ring.h"
#include "yav/platform.h"

namespace yav::jack {
namespace {

constexpr DWORD kMidiMapper = 0xFFFFFFFF;
constexpr DWORD kMidiIoStatus = 0x00000020;

// Handles are numbers, never addresses, so that a closed handle can never
// come back as a newly opened one. The low bits tell the kinds apart.
constexpr uintptr_t kInputTag = 1;
constexpr uintptr_t kOutputTag = 2;
constexpr uintptr_t kTagMask = 3;

struct InRecord {
    uint32_t run;  // the input's run number when the message was taken
    uint32_t message;
    jack_time_t usecs;
};

struct OutRecord {
    uint8_t length;
    uint8_t bytes[3];
};

struct Port {
    uintptr_t handle = 0;
    uint64_t generation = 0;  // the client this port belongs to
    jack_port_t* port = nullptr;
    std::string device;  // the other client's port, full name
};

struct Input : Port {
    MIDICALLBACK callback = nullptr;
    DWORD_PTR instance = 0;
    SpscRing<InRecord> queue{kInputQueueCapacity};
    StreamParser parser;  // process thread only
    // Odd while started. Every start and stop moves it on, so records taken
    // in an earlier run are recognised and dropped.
    std::atomic<uint32_t> run{0};
    std::atomic<uint64_t> dropped{0};
    // Held by the delivery thread around each callback; stop and close take
    // it, so that when they return no callback is running or will run.
    std::mutex gate;
    bool closed = false;           // guarded by gate
    jack_time_t start_usecs = 0;  // guarded by gate
};

struct Output : Port {
    SpscRing<OutRecord> queue{kOutputQueueCapacity};
    uint8_t running = 0;  // running status of the sender; guarded by the API mutex
};

// What the process thread sees: plain pointers, kept alive by their owners
// until the process thread has provably left every cycle that could see them.
struct Snapshot {
    std::vector<Input*> inputs;
    std::vector<Output*> outputs;
    std::vector<jack_port_t*> idle_outputs;  // pooled: kept empty
};

struct Thru {
    uintptr_t input;
    uintptr_t output;
    std::string source;
    std::string sink;
    bool made;  // false when the connection existed before; it is left alone
};

// The input whose callback the delivery thread is running, if any.
thread_local Input* tl_delivering = nullptr;

void Quiet(const char*) {}

std::string ProgramName() {
    const char* name = program_invocation_short_name;
    std::string s = name && *name ? name : "yav";
    std::replace(s.begin(), s.end(), ':', '_');
    const size_t limit = static_cast<size_t>(jack_client_name_size()) - 1;
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Cuts a name to the record's field, NUL included, without splitting a UTF-8
// sequence.
void CopyName(char (&field)[MAXPNAMELEN], const std::string& name) {
    size_t n = std::min(name.size(), size_t{MAXPNAMELEN - 1});
    if (n < name.size()) {
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, name.data(), n);
}

class Jack {
public:
    static Jack& Get() {
        // Never destroyed: toolkit objects with static lifetime may still
        // close their handles after our exit handler has run.
        static Jack* instance = new Jack;
        return *instance;
    }

    UINT Count(unsigned long flags) {
        std::lock_guard lock(mu_);
        if (!EnsureClient()) return 0;
        return static_cast<UINT>(Devices(flags).size());
    }

    bool DeviceName(unsigned long flags, UINT_PTR index, std::string& name) {
        std::lock_guard lock(mu_);
        if (!EnsureClient()) return false;
        auto devices = Devices(flags);
        if (index >= devices.size()) return false;
        name = devices[index];
        return true;
    }

    MMRESULT OpenInput(HMIDIIN* out, UINT id, MIDICALLBACK callback, DWORD_PTR instance);
    MMRESULT OpenOutput(HMIDIOUT* out, UINT id);
    MMRESULT StartInput(uintptr_t h);
    MMRESULT StopInput(uintptr_t h);
    MMRESULT CloseInput(uintptr_t h);
    MMRESULT CloseOutput(uintptr_t h);
    MMRESULT Send(uintptr_t h, DWORD message);
    MMRESULT Connect(uintptr_t in, uintptr_t out);
    MMRESULT Disconnect(uintptr_t in, uintptr_t out);
    // Both ends of a thru connection, looked up and checked alike by Connect
    // and Disconnect (API mutex held).
    MMRESULT ThruEnds(uintptr_t hin, uintptr_t hout, Input*& in, Output*& out);

    bool OnProcessThread() {
        std::lock_guard lock(mu_);
        return client_ && jack_client_thread_id(client_) == pthread_self();
    }

    uint64_t Dropped(uintptr_t h) {
        std::lock_guard lock(mu_);
        auto it = inputs_.find(h);
        return it == inputs_.end() ? 0 : it->second->dropped.load();
    }

private:
    Jack() {
        sem_init(&wake_, 0, 0);
        // The toolkit never prints, and neither do we: libjack's complaints
        // (no server, for one) would reach the user's console.
        jack_set_error_function(Quiet);
        jack_set_info_function(Quiet);
        std::atexit([] { Get().AtExit(); });
    }

    // --- the client (API mutex held) ---

    bool EnsureClient() {
        if (lost_.load()) Reset();
        if (client_) return true;
        if (exiting_) return false;
        jack_status_t status{};
        jack_client_t* c = jack_client_open(ProgramName().c_str(), JackNoStartServer, &status);
        if (!c) return false;
        rt_client_ = c;
        jack_set_process_callback(c, &Jack::ProcessThunk, this);
        jack_on_info_shutdown(c, &Jack::ShutdownThunk, this);
        if (jack_activate(c) != 0) {
            jack_client_close(c);
            rt_client_ = nullptr;
            return false;
        }
        client_ = c;
        ++generation_;
        prefix_ = std::string(jack_get_client_name(c)) + ':';
        if (!delivery_.joinable()) delivery_ = std::thread([this] { DeliveryLoop(); });
        return true;
    }

    // The server went away (or dropped us): every port of that client is
    // dead. The client must still be closed, which also ends its threads.
    void Reset() {
        lost_.store(false);
        if (!client_) return;
        jack_client_close(client_);
        client_ = nullptr;
        rt_client_ = nullptr;
        thru_.clear();
        idle_inputs_.clear();
        idle_outputs_.clear();
        for (auto& [h, in] : inputs_) in->port = nullptr;
        for (auto& [h, out] : outputs_) out->port = nullptr;
        // No process thread runs now, so the snapshot can go at once.
        delete live_.exchange(nullptr);
    }

    bool Alive(const Port& p) const {
        return client_ && !lost_.load() && p.generation == generation_ && p.port;
    }

    std::vector<std::string> Devices(unsigned long flags) {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (!ports) return names;
        for (const char** p = ports; *p; ++p) {
            if (std::strncmp(*p, prefix_.c_str(), prefix_.size()) != 0) names.emplace_back(*p);
        }
        jack_free(ports);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return strverscmp(a.c_str(), b.c_str()) < 0;
        });
        return names;
    }

    // Publishes the open ports to the process thread and to the delivery
    // thread, and returns once the process thread can no longer see the old
    // set.
    void Publish() {
        auto* next = new Snapshot;
        auto deliver = std::make_shared<std::vector<std::shared_ptr<Input>>>();
        for (auto& [h, in] : inputs_) {
            if (!Alive(*in)) continue;
            next->inputs.push_back(in.get());
            deliver->push_back(in);
        }
        for (auto& [h, out] : outputs_) {
            if (Alive(*out)) next->outputs.push_back(out.get());
        }
        next->idle_outputs = idle_outputs_;
        Snapshot* old = live_.exchange(next);
        {
            std::lock_guard lock(deliver_mu_);
            deliver_ = std::move(deliver);
        }
        Quiesce();
        delete old;
    }

    // Waits until the process thread is not inside a cycle that began before
    // this call. It marks each cycle by making cycle_ odd, then even again.
    void Quiesce() {
        const uint64_t c = cycle_.load();
        if ((c & 1) == 0) return;
        while (cycle_.load() == c) {
            if (lost_.load()) {
                Reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // Waits, within a bound, until the process thread has taken every message
    // queued on this output and finished the cycle that wrote them.
    void Flush(Output& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!out.queue.Empty() && !lost_.load() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The last of them is in the port buffer once that cycle is over.
        Quiesce();
    }

    jack_port_t* TakePort(std::vector<jack_port_t*>& idle, const std::string& name,
                          unsigned long flags) {
        if (idle.empty()) {
            return jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        }
        jack_port_t* port = idle.back();
        idle.pop_back();
        return port;
    }

    void GivePort(std::vector<jack_port_t*>& idle, jack_port_t* port) {
        jack_port_disconnect(client_, port);
        idle.push_back(port);
    }

    // Removes the thru connections that a closing handle took part in.
    void DropThru(uintptr_t h) {
        for (auto it = thru_.begin(); it != thru_.end();) {
            if (it->input == h || it->output == h) {
                if (it->made && client_) jack_disconnect(client_, it->source.c_str(), it->sink.c_str());
                it = thru_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void AtExit() {
        {
            std::lock_guard lock(mu_);
            exiting_ = true;
            // Connections between other clients' ports outlive our client;
            // the ones we made go with the program, as its handles do.
            for (const Thru& t : thru_) {
                if (t.made && client_) jack_disconnect(client_, t.source.c_str(), t.sink.c_str());
            }
            thru_.clear();
            if (client_) {
                jack_client_close(client_);
                client_ = nullptr;
                rt_client_ = nullptr;
                delete live_.exchange(nullptr);
            }
        }
        quit_.store(true);
        sem_post(&wake_);
        if (delivery_.joinable()) {
            if (delivery_.get_id() == std::this_thread::get_id()) {
                delivery_.detach();
            } else {
                delivery_.join();
            }
        }
    }

    // --- the process thread ---

    static int ProcessThunk(jack_nframes_t nframes, void* arg) {
        static_cast<Jack*>(arg)->Process(nframes);
        return 0;
    }

    static void ShutdownThunk(jack_status_t, const char*, void* arg) {
        auto* self = static_cast<Jack*>(arg);
        self->lost_.store(true);
        sem_post(&self->wake_);
    }

    void Process(jack_nframes_t nframes) {
        cycle_.fetch_add(1);
        if (Snapshot* s = live_.load()) {
            jack_nframes_t frames;
            jack_time_t now, next;
            float period;
            if (jack_get_cycle_times(rt_client_, &frames, &now, &next, &period) != 0) {
                now = next = jack_get_time();
            }
            bool woke = false;
            for (Input* in : s->inputs) {
                void* buf = jack_port_get_buffer(in->port, nframes);
                const uint32_t run = in->run.load();
                const uint32_t n = jack_midi_get_event_count(buf);
                for (uint32_t i = 0; i < n; ++i) {
                    jack_midi_event_t ev;
                    if (jack_midi_event_get(&ev, buf, i) != 0) continue;
                    const jack_time_t at = now + (next - now) * ev.time / (nframes ? nframes : 1);
                    in->parser.Feed(ev.buffer, ev.size, [&](uint32_t message) {
                        // The parser runs while stopped too, so that running
                        // status stays right across a start.
                        if ((run & 1) == 0) return;
                        if (in->queue.Push({run, message, at})) {
                            woke = true;
                        } else {
                            in->dropped.fetch_add(1, std::memory_order_relaxed);
                        }
                    });
                }
            }
            for (Output* out : s->outputs) {
                void* buf = jack_port_get_buffer(out->port, nframes);
                jack_midi_clear_buffer(buf);
                // At most half the buffer: the sink's buffer is no larger, and
                // JACK merges every port connected to it into that one, losing
                // what does not fit. The rest waits for the next cycle.
                const size_t keep = jack_midi_max_event_size(buf) / 2;
                OutRecord r;
                while (jack_midi_max_event_size(buf) > keep && out->queue.Peek(r) &&
                       jack_midi_event_write(buf, 0, r.bytes, r.length) == 0) {
                    out->queue.Drop();
                }
            }
            for (jack_port_t* port : s->idle_outputs) {
                jack_midi_clear_buffer(jack_port_get_buffer(port, nframes));
            }
            if (woke) sem_post(&wake_);
        }
        cycle_.fetch_add(1);
    }

    // --- the delivery thread ---

    void DeliveryLoop() {
        while (!quit_.load()) {
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
            std::shared_ptr<std::vector<std::shared_ptr<Input>>> list;
            {
                std::lock_guard lock(deliver_mu_);
                list = deliver_;
            }
            if (!list) continue;
            for (auto& in : *list) Deliver(*in);
        }
    }

    void Deliver(Input& in) {
        InRecord r;
        while (in.queue.Pop(r)) {
            std::lock_guard lock(in.gate);
            if (in.closed || r.run != in.run.load() || !in.callback) continue;
            const DWORD ms = r.usecs > in.start_usecs
                                 ? static_cast<DWORD>((r.usecs - in.start_usecs) / 1000)
                                 : 0;
            tl_delivering = &in;
            in.callback(reinterpret_cast<HMIDIIN>(in.handle), MIM_DATA, in.instance, r.message, ms);
            tl_delivering = nullptr;
        }
    }

    // The input's gate, unless this thread already holds it: a callback that
    // stops or closes its own input.
    static std::unique_lock<std::mutex> Gate(Input& in) {
        if (tl_delivering == &in) return {};
        return std::unique_lock(in.gate);
    }

    std::shared_ptr<Input> FindInput(uintptr_t h) {
        std::lock_guard lock(mu_);
        if (lost_.load()) Reset();
        auto it = inputs_.find(h);
        return it == inputs_.end() ? nullptr : it->second;
    }

    std::mutex mu_;
    jack_client_t* client_ = nullptr;
    std::atomic<jack_client_t*> rt_client_{nullptr};
    uint64_t generation_ = 0;
    std::string prefix_;
    bool exiting_ = false;
    uintptr_t next_id_ = 1;
    std::map<uintptr_t, std::shared_ptr<Input>> inputs_;
    std::map<uintptr_t, std::shared_ptr<Output>> outputs_;
    std::vector<Thru> thru_;
    // Ports of closed handles, disconnected, for the next open to take:
    // unregistering a port while the server notifies us of graph changes
    // now and then crashed libjack's notification thread.
    std::vector<jack_port_t*> idle_inputs_;
    std::vector<jack_port_t*> idle_outputs_;

    std::atomic<bool> lost_{false};
    std::atomic<Snapshot*> live_{nullptr};
    std::atomic<uint64_t> cycle_{0};

    sem_t wake_;
    std::atomic<bool> quit_{false};
    std::thread delivery_;
    std::mutex deliver_mu_;
    std::shared_ptr<std::vector<std::shared_ptr<Input>>> deliver_;
};

MMRESULT Jack::OpenInput(HMIDIIN* out, UINT id, MIDICALLBACK callback, DWORD_PTR instance) {
    std::shared_ptr<Input> in;
    {
        std::lock_guard lock(mu_);
        if (!EnsureClient()) return MMSYSERR_BADDEVICEID;
        const auto devices = Devices(JackPortIsOutput);
        if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
        in = std::make_shared<Input>();
        in->handle = (next_id_++ << 2) | kInputTag;
        in->generation = generation_;
        in->device = devices[id];
        in->callback = callback;
        in->instance = instance;
        const std::string name = "in_" + std::to_string(in->handle >> 2);
        in->port = TakePort(idle_inputs_, name, JackPortIsInput);
        if (!in->port) return MMSYSERR_NOMEM;
        if (jack_connect(client_, in->device.c_str(), jack_port_name(in->port)) != 0) {
            const bool gone = !jack_port_by_name(client_, in->device.c_str());
            GivePort(idle_inputs_, in->port);
            return gone ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
        }
        inputs_.emplace(in->handle, in);
        Publish();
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
    auto gate = Gate(*in);
    if (in->closed) return MMSYSERR_INVALHANDLE;
    if (in->run.load() & 1) return MMSYSERR_NOERROR;
    in->start_usecs = now;
    in->run.fetch_add(1);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::StopInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    auto gate = Gate(*in);
    if (in->closed) return MMSYSERR_INVALHANDLE;
    if (in->run.load() & 1) in->run.fetch_add(1);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::CloseInput(uintptr_t h) {
    auto in = FindInput(h);
    if (!in) return MMSYSERR_INVALHANDLE;
    {
        auto gate = Gate(*in);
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
    const auto devices = Devices(JackPortIsInput);
    if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
    auto o = std::make_shared<Output>();
    o->handle = (next_id_++ << 2) | kOutputTag;
    o->generation = generation_;
    o->device = devices[id];
    const std::string name = "out_" + std::to_string(o->handle >> 2);
    const bool fresh = idle_outputs_.empty();
    o->port = TakePort(idle_outputs_, name, JackPortIsOutput);
    if (!o->port) return MMSYSERR_NOMEM;
    // A fresh port is not yet emptied each cycle; publish before connecting
    // so that the sink never reads a cycle of whatever its buffer held.
    if (fresh) {
        idle_outputs_.push_back(o->port);
        Publish();
        idle_outputs_.pop_back();
    }
    if (jack_connect(client_, jack_port_name(o->port), o->device.c_str()) != 0) {
        const bool gone = !jack_port_by_name(client_, o->device.c_str());
        GivePort(idle_outputs_, o->port);
        Publish();
        return gone ? MMSYSERR_BADDEVICEID : MMSYSERR_ERROR;
    }
    outputs_.emplace(o->handle, o);
    Publish();
    *out = reinterpret_cast<HMIDIOUT>(o->handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::CloseOutput(uintptr_t h) {
    std::lock_guard lock(mu_);
    if (lost_.load()) Reset();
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
    if (lost_.load()) Reset();
    auto it = outputs_.find(h);
    if (it == outputs_.end()) return MMSYSERR_INVALHANDLE;
    Output& o = *it->second;
    if (!Alive(o)) return MMSYSERR_NODRIVER;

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
    // A sink that went away is not noticed: as with JACK itself, what is
    // sent then reaches nobody. (Asking the graph blocks for a period while
    // a change is pending, and a port-registration callback made libjack's
    // notification thread crash while our ports were unregistered.)
    if (!o.queue.Push(r)) return MIDIERR_NOTREADY;
    if (r.bytes[0] < 0xF0) {
        o.running = r.bytes[0];
    } else if (r.bytes[0] < 0xF8) {
        o.running = 0;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::ThruEnds(uintptr_t hin, uintptr_t hout, Input*& in, Output*& out) {
    if (lost_.load()) Reset();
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
    for (const Thru& t : thru_) {
        if (t.input == hin && t.output == hout) return MMSYSERR_NOERROR;
    }
    const std::string& source = in->device;
    const std::string& sink = out->device;
    const int r = jack_connect(client_, source.c_str(), sink.c_str());
    if (r != 0 && r != EEXIST) {
        if (!jack_port_by_name(client_, source.c_str()) || !jack_port_by_name(client_, sink.c_str()))
            return MIDIERR_NODEVICE;
        return MMSYSERR_ERROR;
    }
    thru_.push_back({hin, hout, source, sink, r == 0});
    return MMSYSERR_NOERROR;
}

MMRESULT Jack::Disconnect(uintptr_t hin, uintptr_t hout) {
    std::lock_guard lock(mu_);
    Input* in = nullptr;
    Output* out = nullptr;
    if (const MMRESULT r = ThruEnds(hin, hout, in, out); r != MMSYSERR_NOERROR) return r;
    for (auto it = thru_.begin(); it != thru_.end(); ++it) {
        if (it->input != hin || it->output != hout) continue;
        if (it->made && jack_disconnect(client_, it->source.c_str(), it->sink.c_str()) != 0 &&
            jack_port_by_name(client_, it->source.c_str()) &&
            jack_port_by_name(client_, it->sink.c_str())) {
            return MMSYSERR_ERROR;
        }
        thru_.erase(it);
        return MMSYSERR_NOERROR;
    }
    // Nothing joins the two.
    return MMSYSERR_ERROR;
}

uintptr_t Value(const void* handle, uintptr_t tag) {
    const auto v = reinterpret_cast<uintptr_t>(handle);
    return (v & kTagMask) == tag ? v : 0;
}

}  // namespace

bool OnProcessThread() { return Jack::Get().OnProcessThread(); }

uint64_t DroppedInput(HMIDIIN handle) { return Jack::Get().Dropped(Value(handle, kInputTag)); }

}  // namespace yav::jack

using yav::jack::Jack;
using yav::jack::kInputTag;
using yav::jack::kOutputTag;
using yav::jack::Value;

namespace {

template <class Caps>
MMRESULT FillCaps(unsigned long flags, UINT_PTR id, Caps* caps, UINT size, Caps record) {
    if (!caps) return MMSYSERR_INVALPARAM;
    std::string name;
    if (!Jack::Get().DeviceName(flags, id, name)) return MMSYSERR_BADDEVICEID;
    record.wMid = 0xFFFF;  // no manufacturer or product registered
    record.wPid = 0xFFFF;
    record.vDriverVersion = 0x0100;
    yav::jack::CopyName(record.szPname, name);
    std::memcpy(caps, &record, std::min<size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

}  // namespace

WINMMAPI UINT WINAPI midiInGetNumDevs(void) { return Jack::Get().Count(JackPortIsOutput); }

WINMMAPI MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic) {
    return FillCaps(JackPortIsOutput, uDeviceID, pmic, cbmic, MIDIINCAPSA{});
}

WINMMAPI MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                    DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (!phmi) return MMSYSERR_INVALPARAM;
    if (fdwOpen & ~(CALLBACK_TYPEMASK | yav::jack::kMidiIoStatus)) return MMSYSERR_INVALFLAG;
    const DWORD type = fdwOpen & CALLBACK_TYPEMASK;
    // Window, thread and event notification have nothing to reach here.
    if (type != CALLBACK_FUNCTION && type != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (type == CALLBACK_FUNCTION && dwCallback == 0) return MMSYSERR_INVALPARAM;
    auto callback = type == CALLBACK_FUNCTION ? reinterpret_cast<MIDICALLBACK>(dwCallback) : nullptr;
    return Jack::Get().OpenInput(phmi, uDeviceID, callback, dwInstance);
}

WINMMAPI MMRESULT WINAPI midiInClose(HMIDIIN hmi) {
    const uintptr_t h = Value(hmi, kInputTag);
    return h ? Jack::Get().CloseInput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiInStart(HMIDIIN hmi) {
    const uintptr_t h = Value(hmi, kInputTag);
    return h ? Jack::Get().StartInput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiInStop(HMIDIIN hmi) {
    const uintptr_t h = Value(hmi, kInputTag);
    return h ? Jack::Get().StopInput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI UINT WINAPI midiOutGetNumDevs(void) { return Jack::Get().Count(JackPortIsInput); }

WINMMAPI MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc) {
    MIDIOUTCAPSA record{};
    record.wTechnology = MOD_MIDIPORT;
    record.wChannelMask = 0xFFFF;
    return FillCaps(JackPortIsInput, uDeviceID, pmoc, cbmoc, record);
}

WINMMAPI MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR /*dwCallback*/,
                                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    if (!phmo) return MMSYSERR_INVALPARAM;
    // Output notifications (done, open, close) are not offered.
    if (fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    // There is no MIDI mapper to stand for.
    if (uDeviceID == yav::jack::kMidiMapper) return MMSYSERR_BADDEVICEID;
    return Jack::Get().OpenOutput(phmo, uDeviceID);
}

WINMMAPI MMRESULT WINAPI midiOutClose(HMIDIOUT hmo) {
    const uintptr_t h = Value(hmo, kOutputTag);
    return h ? Jack::Get().CloseOutput(h) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    const uintptr_t h = Value(hmo, kOutputTag);
    return h ? Jack::Get().Send(h, dwMsg) : MMSYSERR_INVALHANDLE;
}

WINMMAPI MMRESULT WINAPI midiConnect(HMIDI hmi, HMIDIOUT hmo, LPVOID pReserved) {
    const uintptr_t in = Value(hmi, kInputTag);
    const uintptr_t out = Value(hmo, kOutputTag);
    if (!in || !out) return MMSYSERR_INVALHANDLE;
    if (pReserved) return MMSYSERR_INVALPARAM;
    return Jack::Get().Connect(in, out);
}

WINMMAPI MMRESULT WINAPI midiDisconnect(HMIDI hmi, HMIDIOUT hmo, LPVOID pReserved) {
    const uintptr_t in = Value(hmi, kInputTag);
    const uintptr_t out = Value(hmo, kOutputTag);
    if (!in || !out) return MMSYSERR_INVALHANDLE;
    if (pReserved) return MMSYSERR_INVALPARAM;
    return Jack::Get().Disconnect(in, out);
}
