// SPDX-License-Identifier: MIT
// The delivery thread: empties the inputs' queues and runs their callbacks,
// off the real-time thread. When the server runs real-time, so does this
// thread, a step below the process thread: it wakes as promptly, and a slow
// callback still never holds up JACK's cycle.
//
// It sleeps until the process thread has queued input, at any rate: it never
// spins and never wakes by a timer for input (only, while drops are left to
// tell, once a second to tell them). Its whole cost is one wake for each
// cycle that brings input. While real-time it sleeps bound to the processor
// the process thread runs on: woken there, it runs as soon as that thread
// has finished its cycle, on a processor that is awake, where a wake sent to
// an idle one costs tens of microseconds. When the process thread moves to
// another processor it wakes this thread once to follow.
//
// No wake is lost: the process thread queues, then reads state_ with a
// read-modify-write and posts the semaphore when it finds the thread asleep;
// the thread marks itself asleep with a read-modify-write, then looks at the
// queues once more before it waits, and after a wake delivers until they
// are empty before it marks itself asleep again. So either the process
// thread sees it asleep and posts (the semaphore keeps the post), or it sees
// the input on its last look.
//
// Locking: the thread's own mutex guards only the list of inputs it serves,
// and is held just to copy that list. Each batch of an input's callbacks runs
// with its gate held; stopping and closing an input take the gate, so when
// they return no callback of that input runs or will run. A callback that
// stops or closes its own input already holds the gate (see Gate). A gate is
// never taken with the API mutex held, nor the API mutex while a callback
// runs; the list's mutex and the affinity mutex (which orders Schedule's
// changes to the thread's processors against its own) may be taken under
// the API mutex, and nothing is taken under either.
#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "jack_library.h"
#include "delivery.h"
#include "tell.h"

namespace yav::jack {
namespace {

// The input whose callback this thread is running, if any.
thread_local Input* tl_delivering = nullptr;

}  // namespace

Delivery::Delivery() { sem_init(&wake_, 0, 0); }

void Delivery::Start() {
    if (thread_.joinable()) return;
    // What the thread inherits, for when it stops following the process thread.
    pthread_getaffinity_np(pthread_self(), sizeof everywhere_, &everywhere_);
    thread_ = std::thread([this] { Loop(); });
}

void Delivery::Schedule(jack_client_t* client) {
    const pthread_t thread = thread_.native_handle();
    {
        std::lock_guard lock(affinity_mu_);
        realtime_.store(false);
        if (placed_cpu_ != -2) pthread_setaffinity_np(thread, sizeof everywhere_, &everywhere_);
        placed_cpu_ = -2;
        sleeps_on_.store(-1, std::memory_order_relaxed);
        applied_priority_ = 0;
    }
    process_priority_.store(-1, std::memory_order_relaxed);
    recheck_.store(true, std::memory_order_relaxed);
    if (!Libjack().is_realtime(client)) {
        Libjack().drop_real_time_scheduling(thread);
        return;
    }
    const int priority = std::max(1, Libjack().client_real_time_priority(client) - 1);
    if (Libjack().acquire_real_time_scheduling(thread, priority) == 0) {
        std::lock_guard lock(affinity_mu_);
        applied_priority_ = priority;
        realtime_.store(true);
        return;
    }
    // The user would otherwise never learn why input comes late under load.
    static bool said = false;
    if (!said) {
        said = true;
        Tell(
            "no permission for real-time priority %d; MIDI input is delivered on an ordinary "
            "thread",
            priority);
    }
}

void Delivery::Unschedule() {
    // FollowPriority calls libjack holding this mutex, and only while realtime_.
    std::lock_guard lock(affinity_mu_);
    realtime_.store(false);
}

void Delivery::Wake() { sem_post(&wake_); }

void Delivery::CycleBegins(jack_time_t start, int cpu) {
    // PipeWire's JACK may report a client's priority before its data thread
    // is raised, so the thread's own is read: on the first cycle and every
    // tenth of a second after (two plain system calls, no lock).
    if (start - priority_read_at_ >= 100000 ||
        (recheck_.load(std::memory_order_relaxed) &&
         recheck_.exchange(false, std::memory_order_relaxed))) {
        priority_read_at_ = start;
        sched_param param{};
        const int policy = sched_getscheduler(0);
        const int now =
            (policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(0, &param) == 0
                ? param.sched_priority
                : 0;
        if (process_priority_.exchange(now, std::memory_order_relaxed) != now) {
            follow_wakes_.fetch_add(1, std::memory_order_relaxed);
            Wake();
        }
    }
    if (cpu < 0) return;
    cpu_.store(cpu, std::memory_order_relaxed);
    // Moved off the processor the thread sleeps bound to: a wake sent there
    // would find it idle, and an idle processor takes tens of microseconds
    // to come up. So the thread is woken once, to follow.
    const int on = sleeps_on_.load(std::memory_order_relaxed);
    if (on >= 0 && on != cpu && followed_ != cpu) {
        followed_ = cpu;
        follow_wakes_.fetch_add(1, std::memory_order_relaxed);
        Wake();
    }
}

void Delivery::Queued() {
    // A read-modify-write, as in Loop: either the thread sees this input
    // before it sleeps, or this sees it sleeping and wakes it.
    if (state_.fetch_add(0, std::memory_order_acq_rel) == kSleeping) sem_post(&wake_);
}

void Delivery::Serve(std::shared_ptr<InputList> inputs) {
    std::lock_guard lock(mu_);
    inputs_ = std::move(inputs);
}

void Delivery::Stop() {
    quit_.store(true);
    sem_post(&wake_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void Delivery::FollowPriority() {
    const int process = process_priority_.load(std::memory_order_relaxed);
    if (process < 0 || !realtime_.load(std::memory_order_relaxed)) return;
    // A process thread left ordinary (PipeWire without the means to raise
    // it) has an ordinary thread below it, not a real-time one above.
    const int want = process == 0 ? 0 : std::max(1, process - 1);
    std::lock_guard lock(affinity_mu_);
    if (!realtime_.load() || want == applied_priority_) return;
    // Tried once for each reading: a refusal is not retried on every wake.
    if (want == 0)
        Libjack().drop_real_time_scheduling(pthread_self());
    else
        Libjack().acquire_real_time_scheduling(pthread_self(), want);
    applied_priority_ = want;
}

void Delivery::Loop() {
    bool untold = false;
    while (!quit_.load()) {
        FollowPriority();
        Place();
        state_.exchange(kSleeping, std::memory_order_acq_rel);
        // The last look, after the mark: see the file's head.
        if (!AnyQueued(*List())) Sleep(untold);
        state_.store(kLooking, std::memory_order_relaxed);
        // One batch of each input a pass, until none is left: the queues are
        // looked at again before the next sleep.
        DeliverAll(*List());
        untold = ReportDropped();
    }
}

std::shared_ptr<const InputList> Delivery::List() {
    std::lock_guard lock(mu_);
    if (!inputs_) return none_;
    return inputs_;
}

void Delivery::Sleep(bool untold) {
    if (untold) {
        // Wake in time to tell of drops that no later message brings up.
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        at.tv_sec += 1;
        while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &at) != 0 && errno == EINTR) {
        }
    } else {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
    }
}

bool Delivery::DeliverAll(const InputList& list) {
    bool more = false;
    for (auto& in : list) more |= Deliver(*in);
    return more;
}

bool Delivery::AnyQueued(const InputList& list) {
    for (auto& in : list) {
        if (!in->queue.Empty()) return true;
    }
    return false;
}

bool Delivery::ReportDropped() {
    const uint64_t total = dropped_.load(std::memory_order_relaxed);
    if (total == reported_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - told_ < std::chrono::seconds(1)) return true;
    Tell("%llu MIDI input messages dropped: the program's handler cannot keep up",
         static_cast<unsigned long long>(total - reported_));
    reported_ = total;
    told_ = now;
    return false;
}

// While real-time, the thread keeps to the process thread's processor.
void Delivery::Place() {
    const int cpu = cpu_.load(std::memory_order_relaxed);
    if (cpu < 0 || !realtime_.load()) return;
    std::lock_guard lock(affinity_mu_);
    if (!realtime_.load() || cpu == placed_cpu_) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) {
        placed_cpu_ = cpu;
        sleeps_on_.store(cpu, std::memory_order_relaxed);
    }
}

bool Delivery::Deliver(Input& in) {
    if (in.queue.Empty()) return false;
    // Whoever waits for the gate to stop or close the input goes first. They
    // hold it only briefly, and sleeping lets them run on this processor too.
    while (in.waiting.load()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    std::lock_guard lock(in.gate);
    tl_delivering = &in;
    // At most one queue's worth, so that other inputs get their turn.
    InRecord r;
    for (size_t n = in.queue.Capacity(); n > 0 && in.waiting.load(std::memory_order_relaxed) == 0;
         --n) {
        if (!in.queue.Pop(r)) break;
        // A callback may stop or close its own input: run and closed are
        // read anew for every record.
        if (in.closed || r.run != in.run.load() || !in.callback) continue;
        const DWORD ms =
            r.usecs > in.start_usecs ? static_cast<DWORD>((r.usecs - in.start_usecs) / 1000) : 0;
        in.callback(reinterpret_cast<HMIDIIN>(in.handle), MIM_DATA, in.instance, r.message, ms);
    }
    tl_delivering = nullptr;
    return !in.queue.Empty();
}

std::unique_lock<std::mutex> Delivery::Gate(Input& in) {
    if (tl_delivering == &in) return {};
    in.waiting.fetch_add(1);
    std::unique_lock lock(in.gate);
    in.waiting.fetch_sub(1);
    return lock;
}

}  // namespace yav::jack
