// SPDX-License-Identifier: MIT
// The delivery thread: it runs the inputs' callbacks off the process thread,
// and sleeps until the process thread hands it input.
//
// Owns: the thread, its wake semaphore, the list of inputs it serves, its
// binding to the process thread's processor and the count of dropped
// messages yet to tell.
//
// Locking: the process thread touches only the atomics and the semaphore.
// The list and binding mutexes are innermost; an input's gate, held around
// its callbacks, comes before the API mutex (delivery.cpp has the detail).
#pragma once

#include <jack/jack.h>
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "layer.h"

namespace yav::jack {

class Delivery {
public:
    Delivery();
    // Starts the thread unless it runs already.
    void Start();
    // Schedules the thread for this client's server: real-time just below
    // the client's process thread when the server runs real-time, else
    // ordinary.
    void Schedule(jack_client_t* client);
    // Before the client it was scheduled for closes: the thread calls libjack
    // no more (PipeWire's scheduling calls use what the last close frees).
    // Returns once no such call is under way.
    void Unschedule();
    // Any thread, the real-time one included.
    void Wake();
    // The process thread, at the start of each cycle: when the cycle began
    // (JACK's clock) and on which processor the thread runs.
    void CycleBegins(jack_time_t start, int cpu);
    // The process thread, once it has queued input in this cycle: wakes the
    // thread unless it is awake and yet to look at the queues.
    void Queued();
    // The inputs the thread serves from now on.
    void Serve(std::shared_ptr<InputList> inputs);
    // A message dropped because an input's queue was full. Real-time safe.
    void NoteDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
    // How often the process thread has woken the thread with no input, to
    // follow it to another processor or to its new priority.
    uint64_t FollowWakes() const { return follow_wakes_.load(std::memory_order_relaxed); }
    // Ends the thread and waits for it, unless called on it.
    void Stop();

    // The input's gate, unless this thread already holds it: a callback that
    // stops or closes its own input.
    static std::unique_lock<std::mutex> Gate(Input& in);

private:
    void Loop();
    std::shared_ptr<const InputList> List();
    // Sleeps until woken; with drops left to tell, for a second at most.
    void Sleep(bool untold);
    // While real-time: binds the thread to the process thread's processor.
    void Place();
    // Takes the priority just below the process thread's latest reading.
    void FollowPriority();
    // One batch of each input's queue; true when records are left.
    static bool DeliverAll(const InputList& list);
    // One batch of the input's queue under its gate; true when records are
    // left for another.
    static bool Deliver(Input& in);
    static bool AnyQueued(const InputList& list);
    // One line on standard error about messages dropped since the last one,
    // at most once a second; true while some are left to tell.
    bool ReportDropped();

    sem_t wake_;
    // Whether input queued now needs a wake: not while the thread is awake
    // and yet to look at the queues.
    enum : int { kSleeping, kLooking };
    std::atomic<int> state_{kSleeping};
    std::atomic<bool> realtime_{false};
    std::atomic<int> cpu_{-1};  // where the process thread last ran
    int placed_cpu_ = -2;       // guarded by affinity_mu_: what the binding was made for
    // Where the thread is bound to the process thread's processor, else -1.
    std::atomic<int> sleeps_on_{-1};
    std::atomic<uint64_t> follow_wakes_{0};
    int followed_ = -1;  // the process thread's: the processor it last woke the thread to follow
    // The process thread reads its own priority now and then (0: not
    // real-time, -1: not read yet), since a server may raise that thread
    // after reporting it, or never.
    jack_time_t priority_read_at_ = 0;       // the process thread's own
    std::atomic<int> process_priority_{-1};  // its latest reading
    std::atomic<bool> recheck_{false};       // read again at the next cycle
    int applied_priority_ = 0;               // guarded by affinity_mu_: what this thread has
    cpu_set_t everywhere_;                   // the processors it may run on otherwise
    std::mutex affinity_mu_;                 // the thread's binding: Schedule against Place
    std::atomic<bool> quit_{false};
    std::thread thread_;
    std::mutex mu_;  // guards inputs_ only
    std::shared_ptr<InputList> inputs_;
    // A member, not a static: exit handlers may stop this thread after statics are gone.
    const std::shared_ptr<const InputList> none_ = std::make_shared<const InputList>();
    std::atomic<uint64_t> dropped_{0};
    uint64_t reported_ = 0;                         // the thread's own
    std::chrono::steady_clock::time_point told_{};  // the thread's own
};

}  // namespace yav::jack
