// SPDX-License-Identifier: MIT
#include "sim.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace yav::sim {

namespace {

// Implements the winmm MIDI and timer functions in memory, with devices, input and timer ticks
// supplied by the program that uses it. An exported call locks World::m_, asks Scripted for a
// forced answer, otherwise works on the tables of devices, ports and timers, and logs its
// arguments and result. Inject queues input for a worker thread, which copies it to connected
// outputs and then runs the port's callback; Drain waits for that to end. m_ is the innermost lock
// and is free while callbacks and timer procedures run, so they may call these functions
// themselves.
struct Device {
    uint64_t uid;
    NameField name;
    // Messages sent with midiOutShortMsg and those forwarded from a connected input, in order of
    // arrival.
    std::vector<DWORD> received;
};

// The handle given out is the address of this object. A closed port stays in the map until Reset,
// so its address cannot come back as a new handle and the log can still name it.
struct InPort {
    int id;
    // The uid of the device, not its index.
    uint64_t device;
    MIDICALLBACK callback;
    DWORD_PTR instance;
    bool open = true;
    // Holds back MIM_DATA only; other injected messages reach an open port that was never started.
    bool started = false;
};

struct OutPort {
    int id;
    uint64_t device;
    bool open = true;
};

// The delay and resolution are only recorded for Timer to report. No clock runs here: events fire
// when TickTimers is called.
struct TimerEvent {
    UINT delay;
    UINT resolution;
    LPTIMECALLBACK proc;
    DWORD_PTR user;
};

// Names the device, not a port. The port is looked up at delivery, so input injected before an
// open still arrives if the port is open by then.
struct Injected {
    uint64_t device;
    UINT msg;
    DWORD_PTR p1;
    DWORD_PTR p2;
};

// There is no default case, so a compiler that warns of unhandled enumerators points here when
// Call grows.
const char* CallName(Call c) {
    switch (c) {
        case Call::midiInGetNumDevs:
            return "midiInGetNumDevs";
        case Call::midiInGetDevCapsA:
            return "midiInGetDevCapsA";
        case Call::midiInOpen:
            return "midiInOpen";
        case Call::midiInClose:
            return "midiInClose";
        case Call::midiInStart:
            return "midiInStart";
        case Call::midiInStop:
            return "midiInStop";
        case Call::midiOutGetNumDevs:
            return "midiOutGetNumDevs";
        case Call::midiOutGetDevCapsA:
            return "midiOutGetDevCapsA";
        case Call::midiOutOpen:
            return "midiOutOpen";
        case Call::midiOutClose:
            return "midiOutClose";
        case Call::midiOutShortMsg:
            return "midiOutShortMsg";
        case Call::midiConnect:
            return "midiConnect";
        case Call::midiDisconnect:
            return "midiDisconnect";
        case Call::timeSetEvent:
            return "timeSetEvent";
        case Call::timeKillEvent:
            return "timeKillEvent";
    }
    return "?";
}

// Lock order: delivery before world. The delivery lock is held while an
// input callback runs, so that stopping or closing an input waits for it;
// it is recursive because a callback may itself stop its port.
class World {
public:
    std::recursive_mutex delivery_;
    // Does for timers what delivery_ does for input; recursive because a procedure may kill its
    // own event.
    std::recursive_mutex ticking_;
    // Guards the tables, the script, the log and the queue state. It is not recursive, so holding
    // it across a callback that calls back in would deadlock.
    std::mutex m_;

    std::vector<Device> inputs_, outputs_;
    // Reset leaves this counting, so a leftover queued item can never match a device added
    // afterwards.
    uint64_t next_uid_ = 1;
    std::map<HMIDIIN, std::unique_ptr<InPort>> in_ports_;
    std::map<HMIDIOUT, std::unique_ptr<OutPort>> out_ports_;
    int next_in_id_ = 1, next_out_id_ = 1;
    // Pairs of handles, so one input may feed several outputs and one output may hear several
    // inputs.
    std::set<std::pair<HMIDIIN, HMIDIOUT>> thru_;
    std::map<UINT, TimerEvent> timers_;
    UINT next_timer_ = 1;
    // One queue for each function, using up one entry per call. An entry without a value lets that
    // call run normally.
    std::map<Call, std::deque<std::optional<MMRESULT>>> scripted_;
    std::vector<std::string> log_;

    // Delivery thread and its queue.
    std::condition_variable queue_cv_, idle_cv_;
    std::deque<Injected> queue_;
    // True from the taking of an item until its callback has returned. Without it, Drain would see
    // an empty queue and return while the last callback was still running.
    bool delivering_ = false;
    bool quit_ = false;
    std::thread worker_;

    ~World() {
        {
            // Set under the lock, so that the worker cannot miss it between testing its condition
            // and going to sleep.
            std::lock_guard<std::mutex> lk(m_);
            quit_ = true;
        }
        queue_cv_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Caller holds m_.
    bool Scripted(Call c, MMRESULT& answer) {
        // Returns true with the forced answer, or false when the call should run normally, leaving
        // `answer` unset. An entry without a value is used up too: with {none, 4} queued, the
        // first call runs normally and the second answers 4.
        auto it = scripted_.find(c);
        if (it == scripted_.end() || it->second.empty()) return false;
        const std::optional<MMRESULT> next = it->second.front();
        it->second.pop_front();
        if (!next) return false;
        answer = *next;
        return true;
    }

    // Caller holds m_; LogLine is the variant that locks for itself.
    void Log(std::string line) { log_.push_back(std::move(line)); }

    // Caller holds m_. Closed ports are found as well, so callers that act on the port test `open`
    // themselves.
    InPort* In(HMIDIIN h) {
        auto it = in_ports_.find(h);
        return it == in_ports_.end() ? nullptr : it->second.get();
    }
    OutPort* Out(HMIDIOUT h) {
        auto it = out_ports_.find(h);
        return it == out_ports_.end() ? nullptr : it->second.get();
    }
    // The pointer goes into the vector, and adding a device may move its elements, so it is good
    // only while m_ is held.
    static Device* Find(std::vector<Device>& devs, uint64_t uid) {
        for (auto& d : devs)
            if (d.uid == uid) return &d;
        return nullptr;
    }

    std::string Name(HMIDIIN h) {
        if (h == nullptr) return "null";
        InPort* p = In(h);
        // A closed port keeps its number; "in#?" is for a handle that is not in the map at all.
        return p ? "in#" + std::to_string(p->id) : "in#?";
    }
    std::string Name(HMIDIOUT h) {
        if (h == nullptr) return "null";
        OutPort* p = Out(h);
        return p ? "out#" + std::to_string(p->id) : "out#?";
    }

    void StartWorker() {
        // Caller holds m_, so two threads injecting at once cannot both start a worker.
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
    }

    void Work() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            queue_cv_.wait(lk, [this] { return quit_ || !queue_.empty(); });
            // Quitting comes before the queue: items still waiting at exit are dropped.
            if (quit_) return;
            Injected item = queue_.front();
            queue_.pop_front();
            delivering_ = true;
            // Deliver takes delivery_ and then m_, so going in with m_ held would lock it twice
            // and reverse the lock order.
            lk.unlock();
            Deliver(item);
            lk.lock();
            delivering_ = false;
            // A callback may have injected more input meanwhile; Drain is woken only when that has
            // been delivered too.
            if (queue_.empty()) idle_cv_.notify_all();
        }
    }

    void Deliver(const Injected& item) {
        std::lock_guard<std::recursive_mutex> dl(delivery_);
        HMIDIIN handle = nullptr;
        MIDICALLBACK cb = nullptr;
        DWORD_PTR instance = 0;
        {
            std::lock_guard<std::mutex> lk(m_);
            for (auto& [h, p] : in_ports_) {
                // Closed ports of the same device may still be in the map. midiInOpen refuses a
                // second open port on a device, so the search can end at the first open one.
                if (!p->open || p->device != item.device) continue;
                // Leaves `cb` null, so a stopped port neither calls back nor forwards anything.
                if (item.msg == MIM_DATA && !p->started) break;
                handle = h;
                cb = p->callback;
                instance = p->instance;
                // Only short messages are forwarded. This happens before the callback and without
                // a log line, and a port without a callback forwards as well.
                if (item.msg == MIM_DATA) {
                    for (auto& [in, out] : thru_) {
                        if (in != h) continue;
                        OutPort* o = Out(out);
                        Device* d = o && o->open ? Find(outputs_, o->device) : nullptr;
                        if (d) d->received.push_back(static_cast<DWORD>(item.p1));
                    }
                }
                break;
            }
        }
        // Runs on copies taken under m_, with delivery_ still held, so another thread's midiInStop
        // or midiInClose waits until it returns.
        if (cb) cb(handle, item.msg, instance, item.p1, item.p2);
    }
};

World& W() {
    // Built on first use, and only once even if several threads get here together.
    static World world;
    return world;
}

char Hex(unsigned v) { return "0123456789abcdef"[v & 15]; }

std::string Hex6(DWORD v) {
    std::string s = "0x";
    // Shows the low 24 bits, the three bytes of a short message, from the top digit down: 0x90
    // gives "0x000090", and a fourth byte is left out.
    for (int shift = 20; shift >= 0; shift -= 4) s += Hex(v >> shift);
    return s;
}

std::string HexFlags(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
    return buf;
}

// Serves inputs and outputs alike: the pointer to member picks the device list, and the type of
// `caps` picks the record. A scripted answer leaves `caps` untouched.
template <class Caps>
MMRESULT GetCaps(Call call, std::vector<Device> World::*devices, UINT_PTR id, Caps* caps,
                 UINT size) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    if (!w.Scripted(call, r)) {
        const std::vector<Device>& devs = w.*devices;
        if (id >= devs.size()) {
            r = MMSYSERR_BADDEVICEID;
        } else if (caps == nullptr || size < sizeof(Caps)) {
            r = MMSYSERR_INVALPARAM;
        } else {
            std::memset(caps, 0, sizeof(Caps));
            caps->wMid = 0xFF;
            caps->wPid = 1;
            // Copied as it was set, with no NUL added, so a name that fills the field reaches the
            // caller unterminated.
            std::memcpy(caps->szPname, devs[id].name.data(), MAXPNAMELEN);
            r = MMSYSERR_NOERROR;
        }
    }
    w.Log(std::string(CallName(call)) + "(" + std::to_string(id) + ", " + std::to_string(size) +
          ") -> " + std::to_string(r));
    return r;
}

UINT Count(Call call, std::vector<Device> World::*devices) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    // A scripted answer is taken as the count itself: scripting 3 reports three devices whatever
    // the list holds.
    if (!w.Scripted(call, r)) r = static_cast<UINT>((w.*devices).size());
    w.Log(std::string(CallName(call)) + "() -> " + std::to_string(r));
    return r;
}

int AddDevice(std::vector<Device>& devs, const NameField& name) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    devs.push_back(Device{w.next_uid_++, name, {}});
    // The index is the winmm device number. It holds until Reset, since devices are otherwise only
    // appended.
    return static_cast<int>(devs.size()) - 1;
}

}  // namespace

NameField Name(const std::string& text) {
    // Shorter text is padded with zeros; text as long as the field or longer fills it and leaves
    // no NUL.
    NameField f{};
    std::memcpy(f.data(), text.data(), std::min<size_t>(text.size(), f.size()));
    return f;
}

void Reset() {
    World& w = W();
    // Done before any lock is taken, because the worker needs delivery_ and m_ to finish its
    // items.
    Drain();
    // These two wait for a callback or a round of ticks running on another thread, so no port or
    // timer is removed under it.
    std::lock_guard<std::recursive_mutex> dl(w.delivery_);
    std::lock_guard<std::recursive_mutex> tl(w.ticking_);
    std::lock_guard<std::mutex> lk(w.m_);
    w.inputs_.clear();
    w.outputs_.clear();
    w.in_ports_.clear();
    w.out_ports_.clear();
    w.thru_.clear();
    w.timers_.clear();
    w.scripted_.clear();
    w.log_.clear();
    // Input may have been injected after Drain returned; it is dropped here.
    w.queue_.clear();
    // Port and timer numbers restart, so the same calls after a Reset log the same names,
    // beginning with "in#1".
    w.next_in_id_ = w.next_out_id_ = 1;
    w.next_timer_ = 1;
}

int AddInput(const std::string& name) { return AddDevice(W().inputs_, Name(name)); }
int AddInputRaw(const NameField& name) { return AddDevice(W().inputs_, name); }
int AddOutput(const std::string& name) { return AddDevice(W().outputs_, Name(name)); }
int AddOutputRaw(const NameField& name) { return AddDevice(W().outputs_, name); }

void FailNext(Call call, MMRESULT answer, int times) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    // Added behind whatever is already scripted for this call, so successive FailNext calls take
    // effect in the order they were made.
    for (int i = 0; i < times; ++i) w.scripted_[call].push_back(answer);
}

void FailAt(Call call, int n, MMRESULT answer) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    auto& q = w.scripted_[call];
    // The new slots hold no value and so let their calls through. With nothing queued, n = 3 gives
    // {none, none, answer}: two calls run normally and the third gets the answer. n counts from 1,
    // from the next call on, and must be at least 1; an entry already in that place is replaced.
    if (q.size() < static_cast<size_t>(n)) q.resize(static_cast<size_t>(n));
    q[static_cast<size_t>(n) - 1] = answer;
}

std::vector<std::string> Log() {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    return w.log_;
}

void ClearLog() {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    w.log_.clear();
}

void LogLine(const std::string& line) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    w.log_.push_back(line);
}

std::vector<std::string> LogOf(const std::string& prefix) {
    std::vector<std::string> out;
    // Log returns a copy, so m_ is not held while the lines are compared. An empty prefix selects
    // every line.
    for (auto& line : Log())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

std::string HandleName(HMIDIIN h) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    return w.Name(h);
}

std::string HandleName(HMIDIOUT h) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    return w.Name(h);
}

void Inject(int device, UINT msg, DWORD_PTR param1, DWORD_PTR param2) {
    World& w = W();
    {
        std::lock_guard<std::mutex> lk(w.m_);
        // An unknown device number is ignored, without a log line.
        if (device < 0 || static_cast<size_t>(device) >= w.inputs_.size()) return;
        w.queue_.push_back(
            Injected{w.inputs_[static_cast<size_t>(device)].uid, msg, param1, param2});
        w.StartWorker();
    }
    w.queue_cv_.notify_one();
}

void InjectShort(int device, uint8_t status, uint8_t data1, uint8_t data2, uint32_t timestamp) {
    // Packs the bytes as winmm does, status lowest: 0x90, 0x3c, 0x7f become 0x7f3c90.
    Inject(device, MIM_DATA,
           static_cast<DWORD_PTR>(status) | static_cast<DWORD_PTR>(data1) << 8 |
               static_cast<DWORD_PTR>(data2) << 16,
           timestamp);
}

void Drain() {
    World& w = W();
    std::unique_lock<std::mutex> lk(w.m_);
    // Must not be called from an input callback on the worker thread: delivering_ stays true until
    // that callback returns, so the wait would never end.
    w.idle_cv_.wait(lk, [&w] { return w.queue_.empty() && !w.delivering_; });
}

std::vector<DWORD> Received(int device) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    // The empty list for an unknown device looks the same as that of a device which received
    // nothing.
    if (device < 0 || static_cast<size_t>(device) >= w.outputs_.size()) return {};
    return w.outputs_[static_cast<size_t>(device)].received;
}

std::vector<UINT> LiveTimers() {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    std::vector<UINT> ids;
    // The map is ordered by key, so identifiers come in ascending order, which is also the order
    // in which TickTimers runs them.
    for (auto& [id, t] : w.timers_) ids.push_back(id);
    return ids;
}

TimerInfo Timer(UINT id) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    auto it = w.timers_.find(id);
    return it == w.timers_.end() ? TimerInfo{0, 0}
                                 : TimerInfo{it->second.delay, it->second.resolution};
}

void TickTimers() {
    World& w = W();
    // Held while procedures run, so that timeKillEvent from another thread
    // returns only once no tick of the killed event is running.
    std::lock_guard<std::recursive_mutex> tl(w.ticking_);
    // Goes through a copy of the identifiers, so procedures may start and kill events freely. One
    // started during this round first ticks in the next.
    for (UINT id : LiveTimers()) {
        TimerEvent ev;
        {
            std::lock_guard<std::mutex> lk(w.m_);
            auto it = w.timers_.find(id);
            if (it == w.timers_.end()) continue;  // killed by an earlier tick
            // Copied, because the procedure runs without m_ and may erase its own entry.
            ev = it->second;
        }
        ev.proc(id, 0, ev.user, 0, 0);
    }
}

}  // namespace yav::sim

using namespace yav::sim;

WINMMAPI UINT WINAPI midiInGetNumDevs(void) {
    return Count(Call::midiInGetNumDevs, &World::inputs_);
}

WINMMAPI MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic) {
    return GetCaps(Call::midiInGetDevCapsA, &World::inputs_, uDeviceID, pmic, cbmic);
}

WINMMAPI MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                    DWORD_PTR dwInstance, DWORD fdwOpen) {
    World& w = W();
    HMIDIIN opened = nullptr;
    MIDICALLBACK cb = nullptr;
    {
        std::lock_guard<std::mutex> lk(w.m_);
        MMRESULT r;
        if (!w.Scripted(Call::midiInOpen, r)) {
            cb = reinterpret_cast<MIDICALLBACK>(dwCallback);
            if (phmi == nullptr || ((fdwOpen & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION && !cb)) {
                r = MMSYSERR_INVALPARAM;
            } else if (uDeviceID >= w.inputs_.size()) {
                r = MMSYSERR_BADDEVICEID;
            } else {
                // Inputs are exclusive: a second open of the same device gets MMSYSERR_ALLOCATED
                // until the first port is closed.
                const uint64_t uid = w.inputs_[uDeviceID].uid;
                r = MMSYSERR_NOERROR;
                for (auto& [h, p] : w.in_ports_)
                    if (p->open && p->device == uid) r = MMSYSERR_ALLOCATED;
            }
            if (r == MMSYSERR_NOERROR) {
                auto port = std::make_unique<InPort>(InPort{
                    w.next_in_id_++, w.inputs_[uDeviceID].uid,
                    (fdwOpen & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION ? cb : nullptr, dwInstance});
                // Replaces the raw dwCallback value read above, so that nothing is called when the
                // flags did not ask for a function.
                cb = port->callback;
                opened = reinterpret_cast<HMIDIIN>(port.get());
                w.in_ports_.emplace(opened, std::move(port));
                *phmi = opened;
            }
        }
        // Logged before the callback runs, so the open stands ahead of any calls the callback
        // makes.
        w.Log("midiInOpen(dev=" + std::to_string(uDeviceID) + ", flags=" + HexFlags(fdwOpen) +
              ") -> " + std::to_string(r) + (opened ? " " + w.Name(opened) : std::string()));
        if (r != MMSYSERR_NOERROR) return r;
    }
    // As on Windows, the callback hears of the open before midiInOpen returns.
    if (cb) cb(opened, MIM_OPEN, dwInstance, 0, 0);
    return MMSYSERR_NOERROR;
}

namespace {

// Start, stop and close share their checks and their log line.
MMRESULT InControl(Call call, HMIDIIN hmi, void (*apply)(InPort&)) {
    World& w = W();
    // Waits for a callback running on another thread, even when the answer turns out to be
    // scripted. From inside a callback on the same thread it goes straight through.
    std::lock_guard<std::recursive_mutex> dl(w.delivery_);
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    const std::string name = w.Name(hmi);
    if (!w.Scripted(call, r)) {
        InPort* p = w.In(hmi);
        if (p == nullptr || !p->open) {
            r = MMSYSERR_INVALHANDLE;
        } else {
            // Runs with m_ held, so `apply` may only touch the port. Starting a started port or
            // stopping a stopped one succeeds and changes nothing.
            apply(*p);
            r = MMSYSERR_NOERROR;
        }
    }
    w.Log(std::string(CallName(call)) + "(" + name + ") -> " + std::to_string(r));
    return r;
}

}  // namespace

WINMMAPI MMRESULT WINAPI midiInStart(HMIDIIN hmi) {
    return InControl(Call::midiInStart, hmi, [](InPort& p) { p.started = true; });
}

WINMMAPI MMRESULT WINAPI midiInStop(HMIDIIN hmi) {
    return InControl(Call::midiInStop, hmi, [](InPort& p) { p.started = false; });
}

WINMMAPI MMRESULT WINAPI midiInClose(HMIDIIN hmi) {
    World& w = W();
    // Locked here as well as in InControl, so that it stays held through MIM_CLOSE and no input
    // callback can come between the closing and that message.
    std::lock_guard<std::recursive_mutex> dl(w.delivery_);
    const MMRESULT r = InControl(Call::midiInClose, hmi, [](InPort& p) {
        p.open = false;
        p.started = false;
    });
    if (r != MMSYSERR_NOERROR) return r;
    MIDICALLBACK cb;
    DWORD_PTR instance;
    {
        std::lock_guard<std::mutex> lk(w.m_);
        InPort* p = w.In(hmi);
        cb = p->callback;
        instance = p->instance;
        // The connections go with the port; the port object itself stays, marked closed.
        std::erase_if(w.thru_, [hmi](const auto& c) { return c.first == hmi; });
    }
    if (cb) cb(hmi, MIM_CLOSE, instance, 0, 0);
    return r;
}

WINMMAPI UINT WINAPI midiOutGetNumDevs(void) {
    return Count(Call::midiOutGetNumDevs, &World::outputs_);
}

WINMMAPI MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc) {
    return GetCaps(Call::midiOutGetDevCapsA, &World::outputs_, uDeviceID, pmoc, cbmoc);
}

WINMMAPI MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR /*dwCallback*/,
                                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    // Unlike inputs, outputs are not exclusive: opening one device twice gives "out#1" and
    // "out#2", and both add to the same received list. The flags are logged but not checked.
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    HMIDIOUT opened = nullptr;
    if (!w.Scripted(Call::midiOutOpen, r)) {
        if (phmo == nullptr) {
            r = MMSYSERR_INVALPARAM;
        } else if (uDeviceID >= w.outputs_.size()) {
            r = MMSYSERR_BADDEVICEID;
        } else {
            auto port =
                std::make_unique<OutPort>(OutPort{w.next_out_id_++, w.outputs_[uDeviceID].uid});
            opened = reinterpret_cast<HMIDIOUT>(port.get());
            w.out_ports_.emplace(opened, std::move(port));
            *phmo = opened;
            r = MMSYSERR_NOERROR;
        }
    }
    w.Log("midiOutOpen(dev=" + std::to_string(uDeviceID) + ", flags=" + HexFlags(fdwOpen) +
          ") -> " + std::to_string(r) + (opened ? " " + w.Name(opened) : std::string()));
    return r;
}

WINMMAPI MMRESULT WINAPI midiOutClose(HMIDIOUT hmo) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    const std::string name = w.Name(hmo);
    if (!w.Scripted(Call::midiOutClose, r)) {
        OutPort* p = w.Out(hmo);
        if (p == nullptr || !p->open) {
            r = MMSYSERR_INVALHANDLE;
        } else {
            p->open = false;
            // Without this, a connection to the closed port would stay in the set.
            std::erase_if(w.thru_, [hmo](const auto& c) { return c.second == hmo; });
            r = MMSYSERR_NOERROR;
        }
    }
    w.Log("midiOutClose(" + name + ") -> " + std::to_string(r));
    return r;
}

WINMMAPI MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    if (!w.Scripted(Call::midiOutShortMsg, r)) {
        OutPort* p = w.Out(hmo);
        // An unknown handle and a closed port both end with `d` null and share one answer.
        Device* d = p && p->open ? World::Find(w.outputs_, p->device) : nullptr;
        if (d == nullptr) {
            r = MMSYSERR_INVALHANDLE;
        } else {
            d->received.push_back(dwMsg);
            r = MMSYSERR_NOERROR;
        }
    }
    w.Log("midiOutShortMsg(" + w.Name(hmo) + ", " + Hex6(dwMsg) + ") -> " + std::to_string(r));
    return r;
}

namespace {

MMRESULT Thru(Call call, HMIDI hmi, HMIDIOUT hmo, bool connect) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    // An output handle passed as `hmi` is not found among the input ports and is refused as
    // invalid.
    const auto in = reinterpret_cast<HMIDIIN>(hmi);
    MMRESULT r;
    if (!w.Scripted(call, r)) {
        InPort* i = w.In(in);
        OutPort* o = w.Out(hmo);
        if (i == nullptr || !i->open || o == nullptr || !o->open) {
            r = MMSYSERR_INVALHANDLE;
        } else if (connect) {
            // The insert reports whether the pair was new, so connecting the same pair twice gives
            // MMSYSERR_ALLOCATED; erasing a pair that is not there gives MMSYSERR_INVALPARAM.
            r = w.thru_.insert({in, hmo}).second ? MMSYSERR_NOERROR : MMSYSERR_ALLOCATED;
        } else {
            r = w.thru_.erase({in, hmo}) ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
        }
    }
    w.Log(std::string(CallName(call)) + "(" + w.Name(in) + ", " + w.Name(hmo) + ") -> " +
          std::to_string(r));
    return r;
}

}  // namespace

WINMMAPI MMRESULT WINAPI midiConnect(HMIDI hmi, HMIDIOUT hmo, LPVOID /*pReserved*/) {
    return Thru(Call::midiConnect, hmi, hmo, true);
}

WINMMAPI MMRESULT WINAPI midiDisconnect(HMIDI hmi, HMIDIOUT hmo, LPVOID /*pReserved*/) {
    return Thru(Call::midiDisconnect, hmi, hmo, false);
}

WINMMAPI MMRESULT WINAPI timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK fptc,
                                      DWORD_PTR dwUser, UINT fuEvent) {
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT refused;
    UINT id = 0;
    const bool scripted = w.Scripted(Call::timeSetEvent, refused);
    // timeSetEvent reports failure as 0, so only a scripted 0 refuses the event; another scripted
    // value lets it start under the next ordinary identifier. A null procedure also gives 0 and
    // uses up no identifier.
    if ((!scripted || refused != 0) && fptc != nullptr) {
        id = w.next_timer_++;
        w.timers_[id] = TimerEvent{uDelay, uResolution, fptc, dwUser};
    }
    w.Log("timeSetEvent(" + std::to_string(uDelay) + ", " + std::to_string(uResolution) + ", " +
          ((fuEvent & TIME_PERIODIC) ? "periodic" : "oneshot") + ") -> " + std::to_string(id));
    return id;
}

WINMMAPI MMRESULT WINAPI timeKillEvent(UINT uTimerID) {
    World& w = W();
    // Another thread waits here for the whole round of ticks, not just the killed event's own.
    // Within a round, TickTimers looks each event up again, so one killed by an earlier procedure
    // does not run.
    std::lock_guard<std::recursive_mutex> tl(w.ticking_);
    std::lock_guard<std::mutex> lk(w.m_);
    MMRESULT r;
    if (!w.Scripted(Call::timeKillEvent, r))
        r = w.timers_.erase(uTimerID) ? 0 : MMSYSERR_INVALPARAM;
    w.Log("timeKillEvent(" + std::to_string(uTimerID) + ") -> " + std::to_string(r));
    return r;
}
