// The delivery thread: empties the inputs' queues and runs their callbacks,
// off the real-time thread. When the server runs real-time, so does this
// thread, a step below the process thread: it wakes as promptly, and a slow
// callback still never holds up JACK's cycle.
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
#include <cstdio>
#include <ctime>

#include "layer.h"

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
        if (pinned_.exchange(-1) >= 0) pthread_setaffinity_np(thread, sizeof everywhere_, &everywhere_);
    }
    if (!jack_is_realtime(client)) {
        jack_drop_real_time_scheduling(thread);
        return;
    }
    const int priority = std::max(1, jack_client_real_time_priority(client) - 1);
    if (jack_acquire_real_time_scheduling(thread, priority) == 0) {
        realtime_.store(true);
        return;
    }
    // The user would otherwise never learn why input comes late under load.
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr,
                     "%s: no permission for real-time priority %d; MIDI input is delivered on an "
                     "ordinary thread\n",
                     program_invocation_short_name, priority);
    }
}

void Delivery::Wake() { sem_post(&wake_); }

void Delivery::WakeFrom(int cpu) {
    cpu_.store(cpu, std::memory_order_relaxed);
    sem_post(&wake_);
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

void Delivery::Loop() {
    bool untold = false;
    while (!quit_.load()) {
        if (untold) {
            // Wake in time to tell of drops that no later message brings up.
            timespec at{};
            clock_gettime(CLOCK_REALTIME, &at);
            at.tv_sec += 1;
            while (sem_timedwait(&wake_, &at) != 0 && errno == EINTR) {
            }
        } else {
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
        }
        std::shared_ptr<InputList> list;
        {
            std::lock_guard lock(mu_);
            list = inputs_;
        }
        if (list) {
            bool more = false;
            for (auto& in : *list) more |= Deliver(*in);
            // Come round again for what a batch left, without waiting for a cycle.
            if (more) Wake();
        }
        Follow();
        untold = ReportDropped();
    }
}

bool Delivery::ReportDropped() {
    const uint64_t total = dropped_.load(std::memory_order_relaxed);
    if (total == reported_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - told_ < std::chrono::seconds(1)) return true;
    std::fprintf(stderr, "%s: %llu MIDI input messages dropped: the program's handler cannot keep up\n",
                 program_invocation_short_name, static_cast<unsigned long long>(total - reported_));
    reported_ = total;
    told_ = now;
    return false;
}

// A real-time thread woken onto another processor waits for that one to come
// out of idle, which takes about as long as JACK's own hand-over from one
// client to the next. Woken on the process thread's processor, it runs as
// soon as that thread has finished its cycle. So while real-time it keeps to
// the processor where the process thread last read input, and follows it
// after the next batch when it moves.
void Delivery::Follow() {
    const int cpu = cpu_.load(std::memory_order_relaxed);
    if (cpu < 0 || cpu == pinned_.load() || !realtime_.load()) return;
    std::lock_guard lock(affinity_mu_);
    if (!realtime_.load()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) pinned_.store(cpu);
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
