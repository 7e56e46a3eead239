// The pieces of the JACK MIDI layer and how they meet. Each concern has a
// file of its own, with the locking rules it keeps written at its top:
//
//   client.cpp      the JACK client's life: opening, losing, closing at exit,
//                   the device lists and the pool of our own ports
//   snapshot.cpp    publishing the open ports to the process thread and
//                   waiting until it no longer sees the old set
//   process.cpp     the real-time process callback and the shutdown notice
//   delivery.cpp    the delivery thread that runs the inputs' callbacks
//   ports.cpp       open, start, stop, close, send and thru on handles
//   winmm_midi.cpp  the winmm entry points
//
// Threads: JACK's process thread (real time), our delivery thread, and the
// callers' threads that run the winmm functions, serialised by the API mutex.
#pragma once

#include <jack/jack.h>
#include <sched.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jack_platform.h"
#include "connection_record.h"
#include "exit_signals.h"
#include "midi_stream.h"
#include "requests.h"
#include "spsc_ring.h"
#include "yav/platform.h"

namespace yav::jack {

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
    std::atomic<bool> joined{false};  // written by the process thread
};

struct Input : Port {
    explicit Input(size_t capacity) : queue(capacity) {}
    MIDICALLBACK callback = nullptr;
    DWORD_PTR instance = 0;
    SpscRing<InRecord> queue;
    StreamParser parser;  // process thread only
    // Odd while started. Every start and stop moves it on, so records taken
    // in an earlier run are recognised and dropped.
    std::atomic<uint32_t> run{0};
    std::atomic<uint64_t> dropped{0};
    // Held by the delivery thread around each batch of callbacks; stop and
    // close take it, so that when they return no callback is running or
    // will run.
    std::mutex gate;
    // Threads about to take the gate (see Delivery::Gate): a batch ends
    // early for them, so that a flood never keeps stop or close waiting.
    std::atomic<int> waiting{0};
    bool closed = false;           // guarded by gate
    jack_time_t start_usecs = 0;  // guarded by gate
};

struct Output : Port {
    Output(size_t capacity, size_t per_cycle) : queue(capacity), cycle_events(per_cycle) {}
    SpscRing<OutRecord> queue;
    const size_t cycle_events;  // the most events written in one cycle
    // Guarded by the API mutex: the sender's running status, and whether the
    // sink has gone (for good: a port of the same name later is another one).
    uint8_t running = 0;
    bool gone = false;
    bool seen_joined = false;  // a new connection shows a cycle late
    std::chrono::steady_clock::time_point checked{};  // when gone was last asked
};

// What the process thread sees: plain pointers, kept alive by the snapshot
// itself, which goes only once the process thread has provably left every
// cycle that could see it (or its client is closed), even when the handles
// were closed before that.
struct Snapshot {
    std::vector<Input*> inputs;
    std::vector<Output*> outputs;
    std::vector<jack_port_t*> idle_outputs;  // pooled: kept empty
    std::vector<std::shared_ptr<const Port>> owners;  // never touched by the process thread
};

struct Thru {
    uintptr_t input;
    uintptr_t output;
    std::string source;
    std::string sink;
    bool made;  // false when the connection existed before; it is left alone
};

using InputList = std::vector<std::shared_ptr<Input>>;

// The delivery thread (delivery.cpp).
class Delivery {
public:
    // cycles: the process thread's cycle count, odd while in a cycle.
    explicit Delivery(const std::atomic<uint64_t>& cycles);
    // Starts the thread unless it runs already.
    void Start();
    // Schedules the thread for this client's server: real-time just below
    // the client's process thread when the server runs real-time, else
    // ordinary.
    void Schedule(jack_client_t* client);
    // Any thread, the real-time one included.
    void Wake();
    // The process thread, at the start of each cycle: when it began, how
    // long it lasts, when the process thread came to it (JACK's clock) and
    // on which processor.
    void CycleBegins(jack_time_t start, jack_time_t period, jack_time_t entered, int cpu);
    // The process thread, once it has queued input in this cycle.
    void Queued();
    // The inputs the thread serves from now on.
    void Serve(std::shared_ptr<InputList> inputs);
    // A message dropped because an input's queue was full. Real-time safe.
    void NoteDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
    // Ends the thread and waits for it, unless called on it.
    void Stop();

    // The input's gate, unless this thread already holds it: a callback that
    // stops or closes its own input.
    static std::unique_lock<std::mutex> Gate(Input& in);

private:
    void Loop();
    std::shared_ptr<const InputList> List();
    // Whether to watch for the next cycle's input rather than wait to be
    // woken: while input is dense.
    bool Watching() const;
    // Sleeps until woken or, when watching, until just before the process
    // thread is next due; true when the time came rather than a wake.
    bool Sleep(bool watching, bool untold);
    // Spins until input is queued, or the cycle watched for has ended, or it
    // is late.
    void Watch(const InputList& list);
    void Place(bool watching);
    // Notes when the process thread came to its latest cycle.
    void NoteEntry();
    // One batch of each input's queue; true when records are left.
    static bool DeliverAll(const InputList& list);
    // One batch of the input's queue under its gate; true when records are
    // left for another.
    static bool Deliver(Input& in);
    static bool AnyQueued(const InputList& list);
    // One line on standard error about messages dropped since the last one,
    // at most once a second; true while some are left to tell.
    bool ReportDropped();

    const std::atomic<uint64_t>& cycles_;
    sem_t wake_;
    // Whether input queued now needs a wake: not while the thread is about
    // to look at the queues, or watches them.
    enum : int { kSleeping, kLooking };
    std::atomic<int> state_{kSleeping};
    std::atomic<jack_time_t> start_{0}, period_{0}, entered_{0};
    // The starts of the last cycle that queued input and of the one before
    // (written by the process thread only).
    std::atomic<jack_time_t> input_at_{0}, input_before_{0};
    std::atomic<bool> realtime_{false};
    std::atomic<int> cpu_{-1};     // where the process thread last ran
    int placed_cpu_ = -2;           // guarded by affinity_mu_: what the binding was made for
    // Where the thread sleeps bound to the process thread's processor, else -1.
    std::atomic<int> sleeps_on_{-1};
    int followed_ = -1;  // the process thread's: the processor it last woke the thread to follow
    bool placed_watching_ = false;  // guarded by affinity_mu_
    // The thread's own: recent values, for their spread.
    class Samples {
    public:
        void Add(jack_time_t x);
        jack_time_t Low() const;   // the tenth percentile
        jack_time_t High() const;  // the ninetieth
    private:
        static constexpr size_t kSize = 64;
        jack_time_t Quantile(size_t k) const;
        std::array<jack_time_t, kSize> v_{};
        size_t n_ = 0;
    };
    Samples entry_;  // from a cycle's start to the process thread's coming
    Samples late_;   // how late timed wakes come
    jack_time_t target_ = 0;  // the start of the cycle watched for
    cpu_set_t everywhere_;          // the processors it may run on otherwise
    std::mutex affinity_mu_;        // the thread's binding: Schedule against Place
    std::atomic<bool> quit_{false};
    std::thread thread_;
    std::mutex mu_;  // guards inputs_ only
    std::shared_ptr<InputList> inputs_;
    // A member, not a static: exit handlers may stop this thread after statics are gone.
    const std::shared_ptr<const InputList> none_ = std::make_shared<const InputList>();
    std::atomic<uint64_t> dropped_{0};
    uint64_t reported_ = 0;                        // the thread's own
    std::chrono::steady_clock::time_point told_{};  // the thread's own
};

class Jack {
public:
    static Jack& Get();

    // Device lists (client.cpp).
    UINT Count(unsigned long flags);
    bool DeviceName(unsigned long flags, UINT_PTR index, std::string& name);

    // Handles (ports.cpp).
    MMRESULT OpenInput(HMIDIIN* out, UINT id, MIDICALLBACK callback, DWORD_PTR instance);
    MMRESULT OpenOutput(HMIDIOUT* out, UINT id);
    MMRESULT StartInput(uintptr_t h);
    MMRESULT StopInput(uintptr_t h);
    MMRESULT CloseInput(uintptr_t h);
    MMRESULT CloseOutput(uintptr_t h);
    MMRESULT Send(uintptr_t h, DWORD message);
    MMRESULT Connect(uintptr_t in, uintptr_t out);
    MMRESULT Disconnect(uintptr_t in, uintptr_t out);

    bool OnProcessThread();
    uint64_t Dropped(uintptr_t h);
    size_t QueueCapacity(uintptr_t h);

private:
    Jack();

    // --- client.cpp (API mutex held) ---
    // Every platform call on handles or devices starts here: the one place
    // where a lost client is let go, so none goes under a running call.
    void Enter();
    // Enter, then opens a client when there is none; false without a server.
    bool EnsureClient();
    void Reset();
    // Closes a client, within the bound; false when the server stalls.
    bool CloseClient(jack_client_t* c);
    // A request to the server within the bound; nothing when it overran, and
    // the server is then taken for lost.
    template <class Work>
    auto Ask(Work work) {
        auto r = requests_.Run(std::move(work));
        if (!r) lost_.store(true);
        return r;
    }
    bool Alive(const Port& p) const;
    std::vector<std::string> Devices(unsigned long flags);
    // The list the program's last count call read for that direction (read
    // now when it has made none): what a device index means.
    struct Listing {
        bool read = false;
        std::vector<std::string> ports;  // full names
        std::vector<std::string> shown;  // as the capability records give them
    };
    Listing& Listed(unsigned long flags);
    void List(unsigned long flags);
    // The port that index `id` of that list names, when it still exists
    // under that name; MMSYSERR_BADDEVICEID otherwise.
    MMRESULT ListedPort(unsigned long flags, UINT id, std::string& port);
    // jack_connect and jack_disconnect as requests: libjack's answer, or
    // nothing when the server did not answer.
    std::optional<int> Join(const std::string& source, const std::string& sink);
    std::optional<int> Unjoin(const std::string& source, const std::string& sink);
    // A port for a new handle, from the pool or registered; null on failure.
    jack_port_t* TakePort(std::vector<jack_port_t*>& idle, const std::string& name,
                          unsigned long flags);
    void GivePort(std::vector<jack_port_t*>& idle, jack_port_t* port);
    // Whether the sink of an open output has gone.
    bool SinkGone(Output& out);
    // Waits, within a bound, until the process thread sees the port joined:
    // a new connection carries data only then (PipeWire's JACK sets its
    // link up after jack_connect has returned).
    void AwaitJoined(const Port& p);
    void AtExit();

    // --- snapshot.cpp (API mutex held) ---
    void Publish();
    // False when the process thread could not be seen leaving its cycle.
    bool Quiesce();
    // Frees snapshots that no process thread can see any more.
    void FreeRetired();
    void Flush(Output& out);

    // --- process.cpp (the process thread, and libjack's notice thread) ---
    static int ProcessThunk(jack_nframes_t nframes, void* arg);
    static void ShutdownThunk(jack_status_t, const char*, void* arg);
    void Process(jack_nframes_t nframes);

    // --- ports.cpp (API mutex held unless said) ---
    // Both ends of a thru connection, looked up and checked alike by Connect
    // and Disconnect.
    MMRESULT ThruEnds(uintptr_t hin, uintptr_t hout, Input*& in, Output*& out);
    // Removes the thru connections that a closing handle took part in.
    void DropThru(uintptr_t h);
    // Parts a connection we made and strikes it from the record; one we did
    // not make is left alone. MIDIERR_NODEVICE when an end had gone.
    MMRESULT Part(Thru& t);
    // The exit signals are caught while we hold a connection we made.
    void CatchSignalsWhileHolding();
    // Parts every connection we made: at exit, and on an exit signal (which
    // takes the API mutex itself).
    void PartAll();
    // On our signal thread: parts them, then hands the signal on.
    void EndConnections(const ExitSignals::Caught& caught);
    // Whether the two ports are joined already (the graph as our client sees it).
    bool Linked(const std::string& source, const std::string& sink);
    // Takes the API mutex itself.
    std::shared_ptr<Input> FindInput(uintptr_t h);

    ApiMutex mu_;  // the API mutex
    jack_client_t* client_ = nullptr;
    std::atomic<jack_client_t*> rt_client_{nullptr};
    uint64_t generation_ = 0;
    std::string prefix_;
    size_t buffer_events_ = 0;  // most events a MIDI port buffer can hold
    size_t cycle_events_ = 0;   // most events the server carries from a port a cycle
    bool exiting_ = false;
    uintptr_t next_id_ = 1;
    std::map<uintptr_t, std::shared_ptr<Input>> inputs_;
    std::map<uintptr_t, std::shared_ptr<Output>> outputs_;
    std::vector<Thru> thru_;
    Listing listed_inputs_, listed_outputs_;  // by the flags of the ports they list
    // Ports of closed handles, disconnected, for the next open to take:
    // unregistering a port while the server notifies us of graph changes
    // now and then crashed libjack's notification thread.
    std::vector<jack_port_t*> idle_inputs_;
    std::vector<jack_port_t*> idle_outputs_;

    Requests requests_;
    // A client that could not be closed because the server stalled: no new
    // client opens while it lives, so that one process callback runs at most.
    jack_client_t* abandoned_ = nullptr;
    // Snapshots that a process thread might still see: freed once its client
    // has been closed.
    std::vector<Snapshot*> retired_;

    std::atomic<bool> lost_{false};
    std::atomic<Snapshot*> live_{nullptr};
    std::atomic<uint64_t> cycle_{0};

    Delivery delivery_{cycle_};
    ConnectionRecord record_;
    ExitSignals signals_{[](const ExitSignals::Caught& c) { Get().EndConnections(c); }};
};

}  // namespace yav::jack
