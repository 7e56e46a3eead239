// SPDX-License-Identifier: MIT
// The delivery thread: empties the inputs' queues and runs their callbacks,
// off the real-time thread. When the server runs real-time, so does this
// thread, a step below the process thread: it wakes as promptly, and a slow
// callback still never holds up JACK's cycle.
//
// Mostly it sleeps until woken, bound to the processor the process thread
// runs on: woken there, it runs as soon as that thread has finished its
// cycle, on a processor that is awake. A wake sent to a processor that has
// gone idle costs the message tens of microseconds, so when the process
// thread moves to another processor it wakes this thread once to follow.
// Waking still costs each message a system call and a switch, which only a
// dense stream notices: while the last two cycles with input were at most
// four and a half cycles apart and the latest is as recent (the server runs
// real-time and another processor is free), the thread instead wakes by its
// own timer just before the process thread is due and watches the queues
// from another processor until the cycle's first input comes or the cycle
// ends. Watching costs some tens of microseconds of a processor a cycle, so
// it is kept for dense input, never for a player's keys. The process thread
// wakes the thread only when it sleeps (state_, taken by a read-modify-write
// on either side: either the process thread sees it asleep, or it sees the
// input before it sleeps).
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

#include "jack_library.h"
#include "layer.h"

namespace yav::jack {
namespace {

// The input whose callback this thread is running, if any.
thread_local Input* tl_delivering = nullptr;

}  // namespace

Delivery::Delivery(const std::atomic<uint64_t>& cycles) : cycles_(cycles) {
    sem_init(&wake_, 0, 0);
}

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
        std::fprintf(stderr,
                     "%s: no permission for real-time priority %d; MIDI input is delivered on an "
                     "ordinary thread\n",
                     program_invocation_short_name, priority);
    }
}

void Delivery::Wake() { sem_post(&wake_); }

void Delivery::CycleBegins(jack_time_t start, jack_time_t period, jack_time_t entered, int cpu) {
    start_.store(start, std::memory_order_release);
    period_.store(period, std::memory_order_relaxed);
    entered_.store(entered, std::memory_order_relaxed);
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
        if (process_priority_.exchange(now, std::memory_order_relaxed) != now) Wake();
    }
    if (cpu < 0) return;
    cpu_.store(cpu, std::memory_order_relaxed);
    // Moved off the processor where the thread sleeps bound to it: a wake
    // sent there would find it idle, and an idle processor takes tens of
    // microseconds to come up. So the thread is woken once, to follow.
    const int on = sleeps_on_.load(std::memory_order_relaxed);
    if (on >= 0 && on != cpu && followed_ != cpu) {
        followed_ = cpu;
        Wake();
    }
}

void Delivery::Queued() {
    const jack_time_t start = start_.load(std::memory_order_relaxed);
    const jack_time_t last = input_at_.load(std::memory_order_relaxed);
    if (start != last) {
        input_before_.store(last, std::memory_order_relaxed);
        input_at_.store(start, std::memory_order_relaxed);
    }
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
        const bool watching = Watching();
        Place(watching);
        state_.exchange(kSleeping, std::memory_order_acq_rel);
        bool timed = false;
        if (!AnyQueued(*List())) timed = Sleep(watching, untold);
        state_.store(kLooking, std::memory_order_relaxed);
        const auto list = List();
        if (timed) Watch(*list);
        DeliverAll(*list);
        NoteEntry();
        untold = ReportDropped();
    }
}

std::shared_ptr<const InputList> Delivery::List() {
    std::lock_guard lock(mu_);
    if (!inputs_) return none_;
    return inputs_;
}

bool Delivery::Watching() const {
    if (!realtime_.load(std::memory_order_relaxed) || CPU_COUNT(&everywhere_) < 2 ||
        process_priority_.load(std::memory_order_relaxed) == 0)
        return false;
    const jack_time_t period = period_.load(std::memory_order_relaxed);
    const jack_time_t at = input_at_.load(std::memory_order_relaxed);
    const jack_time_t before = input_before_.load(std::memory_order_relaxed);
    // Dense: the last two cycles with input close together, and the last
    // one recent. A player's keys, even quick ones, are far apart in cycles.
    // Four and a half cycles: input every fourth cycle is still dense.
    const jack_time_t near = period * 9 / 2;
    return period > 0 && before > 0 && at > before && at - before <= near &&
           Libjack().get_time() - at <= near;
}

bool Delivery::Sleep(bool watching, bool untold) {
    timespec at{};
    if (watching) {
        const jack_time_t start = start_.load(std::memory_order_acquire);
        const jack_time_t period = period_.load(std::memory_order_relaxed);
        const jack_time_t now = Libjack().get_time();
        // Early enough for most cycles, allowing for how late timed wakes come.
        const jack_time_t early = late_.High() + 5;
        const jack_time_t lead = entry_.Low() > early ? entry_.Low() - early : 0;
        jack_time_t next = start + period;
        if (next + lead < now) next += (now - next - lead) / period * period + period;
        target_ = next;
        const jack_time_t wake = next + lead;
        clock_gettime(CLOCK_MONOTONIC, &at);
        const long long ns = static_cast<long long>(wake - now) * 1000 + at.tv_nsec;
        at.tv_sec += static_cast<time_t>(ns / 1000000000);
        at.tv_nsec = static_cast<long>(ns % 1000000000);
        int r;
        while ((r = sem_clockwait(&wake_, CLOCK_MONOTONIC, &at)) != 0 && errno == EINTR) {
        }
        if (r == 0) return false;
        const jack_time_t woke = Libjack().get_time();
        late_.Add(woke > wake ? woke - wake : 0);
        return true;
    }
    if (untold) {
        // Wake in time to tell of drops that no later message brings up.
        clock_gettime(CLOCK_REALTIME, &at);
        at.tv_sec += 1;
        while (sem_timedwait(&wake_, &at) != 0 && errno == EINTR) {
        }
    } else {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
    }
    return false;
}

void Delivery::Watch(const InputList& list) {
    const jack_time_t target = target_;
    // Past the latest entry seen lately the cycle is late: it wakes us.
    const jack_time_t give_up = target + entry_.High() + 30;
    while (!AnyQueued(list) && !quit_.load(std::memory_order_relaxed)) {
        // In this order: a cycle seen begun, and then the count even, has ended.
        if (start_.load(std::memory_order_acquire) >= target && (cycles_.load() & 1) == 0) break;
        if (Libjack().get_time() > give_up) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

void Delivery::NoteEntry() {
    const jack_time_t start = start_.load(std::memory_order_acquire);
    const jack_time_t entered = entered_.load(std::memory_order_relaxed);
    // The two may come from different cycles; such a pair is left out.
    if (entered >= start && entered - start < period_.load(std::memory_order_relaxed)) {
        entry_.Add(entered - start);
    }
}

jack_time_t Delivery::Samples::Low() const { return Quantile(n_ < kSize ? n_ / 10 : kSize / 10); }
jack_time_t Delivery::Samples::High() const {
    return Quantile(n_ < kSize ? n_ * 9 / 10 : kSize * 9 / 10);
}
jack_time_t Delivery::Samples::Quantile(size_t k) const {
    if (n_ == 0) return 0;
    std::array<jack_time_t, kSize> v;
    const size_t n = std::min(n_, kSize);
    std::copy(v_.begin(), v_.begin() + static_cast<long>(n), v.begin());
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.begin() + static_cast<long>(n));
    return v[k];
}
void Delivery::Samples::Add(jack_time_t x) { v_[n_++ % kSize] = x; }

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
    std::fprintf(stderr,
                 "%s: %llu MIDI input messages dropped: the program's handler cannot keep up\n",
                 program_invocation_short_name, static_cast<unsigned long long>(total - reported_));
    reported_ = total;
    told_ = now;
    return false;
}

// While real-time, the thread keeps to the process thread's processor when
// it sleeps until woken, and off it while it watches for input.
void Delivery::Place(bool watching) {
    const int cpu = cpu_.load(std::memory_order_relaxed);
    if (cpu < 0 || !realtime_.load()) return;
    std::lock_guard lock(affinity_mu_);
    if (!realtime_.load() || (cpu == placed_cpu_ && watching == placed_watching_)) return;
    cpu_set_t set;
    if (watching) {
        set = everywhere_;
        CPU_CLR(cpu, &set);
    } else {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) {
        placed_cpu_ = cpu;
        placed_watching_ = watching;
        sleeps_on_.store(watching ? -1 : cpu, std::memory_order_relaxed);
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
