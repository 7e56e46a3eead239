// SPDX-License-Identifier: MIT
// Our JACK layer beside RtMidi's JACK API, in one run, on one private jackd
// with real-time scheduling and the dummy driver, against a JACK source and
// sink of the benchmark's own. The two libraries take turns round by round,
// so that whatever else the machine does falls on both alike. Figures:
// - input latency from the source's cycle start to the callback, for dense
//   input (a message every few cycles) and sparse input (one message after
//   at least 200 ms of silence, as a player's keys come);
// - output latency from the send to the sink's cycle that reads it;
// - the CPU a process with one open, started input spends (getrusage, % of
//   one core), idle, at a key every 100 ms, at 100 and at 1,000 messages a
//   second: each library alone in a process of its own;
// - the highest input and output rates that lose nothing: a rate passes
//   when at least 2 of 3 trials lose nothing, so one noisy trial decides
//   nothing; each trial's xruns are shown.
// Each figure is printed with the ratio ours / RtMidi (below 1: ours is
// lower) and, where it comes from rounds, the median of the rounds' own
// ratios with their range.
// A server without real-time scheduling hides the wake-up cost of a thread,
// so this one asks for it (run as root or in the audio group).
//
// Run: bench_jack_rtmidi [--periods=64,256] [--rounds=8] [--probes=100] [--sparse=200]
//                        [--cpu-seconds=3] [--cpu-rounds=3] [--seconds=2] [--steps=4]
//                        [--no-output] [--quick] [--priority=70]
// With the defaults a run takes about 4 minutes a period; --quick about 1.
#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sched.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "bench_peer.h"
#include "child_process.h"
#include "jack_platform.h"
#include "jack_server.h"
#include "spsc_ring.h"
#include "stats.h"

using namespace std::chrono_literals;
using yav::bench::kSeqMask;
using yav::bench::kStatus;
using yav::bench::Peer;
using yav::bench::Stamp;
using yav::jack::SpscRing;

namespace {

struct Settings {
    std::vector<unsigned> periods{64, 256};
    int rounds = 8;          // latency rounds per library
    int probes = 100;        // dense probes a round
    int sparse = 200;        // sparse probes per library, over all rounds
    double cpu_seconds = 3;  // each CPU trial
    int cpu_rounds = 3;      // CPU trials per library and load
    double seconds = 2;      // each rate trial
    int steps = 4;           // halvings of each rate search
    bool output = true;      // output latency and rate too
    int priority = 70;       // the server's
    unsigned rate = 48000;
};

Settings g;
unsigned g_period = 0;
std::string g_exe;
std::string g_threads;  // the CPU children's accounts by thread, when asked for

std::string Scheduling(pthread_t thread) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0) return "?";
    if (policy == SCHED_FIFO) return "SCHED_FIFO " + std::to_string(param.sched_priority);
    if (policy == SCHED_RR) return "SCHED_RR " + std::to_string(param.sched_priority);
    return "ordinary";
}

// What a library's input callback does with each message, alike for both.
struct Tally {
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> disorder{0};
    std::atomic<uint32_t> expected{0};
    std::atomic<bool> stamp{false};
    std::atomic<bool> asked{false};
    SpscRing<Stamp> stamps{1 << 14};
    std::string thread;  // the callback thread's scheduling, once seen

    void Take(uint8_t data1, uint8_t data2) {
        const jack_time_t now = jack_get_time();
        const uint32_t seq = data1 | uint32_t{data2} << 7;
        if (seq != expected.load(std::memory_order_relaxed)) disorder.fetch_add(1);
        expected.store((seq + 1) & kSeqMask, std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_relaxed);
        if (stamp.load(std::memory_order_relaxed)) stamps.Push({seq, 0, now});
        if (!asked.exchange(true)) thread = Scheduling(pthread_self());
    }

    void Reset(bool stamped) {
        count.store(0);
        disorder.store(0);
        expected.store(0);
        Stamp s;
        while (stamps.Pop(s)) {
        }
        stamp.store(stamped);
    }
};

class Library {
public:
    virtual ~Library() = default;
    virtual const char* Name() const = 0;
    virtual bool OpenIn() = 0;  // joined to the peer's source, started
    virtual void CloseIn() = 0;
    virtual uint64_t DroppedIn() { return 0; }
    virtual bool OpenOut() = 0;           // joined to the peer's sink
    virtual bool Send(uint32_t seq) = 0;  // false: refused, to be sent again
    virtual void CloseOut() = 0;
    Tally tally;
};

class OurInput : public TYAV_MIDIInput {
public:
    explicit OurInput(Tally& t) : tally_(t) {}
    ~OurInput() override { Stop(); }
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override {
        tally_.Take(Msg->Data1, Msg->Data2);
    }

private:
    Tally& tally_;
};

class Ours : public Library {
public:
    const char* Name() const override { return "ours"; }
    bool OpenIn() override {
        in_ = std::make_unique<OurInput>(tally);
        int32_t index = -1;
        return in_->FindDevice("bench-peer:out", index) == YAV_OK && in_->Open(index) == YAV_OK &&
               in_->Start() == YAV_OK;
    }
    uint64_t DroppedIn() override { return yav::jack::DroppedInput(in_->GetHandle()); }
    void CloseIn() override {
        in_->Stop();
        in_->Close();
        in_.reset();
    }
    bool OpenOut() override {
        out_ = std::make_unique<TYAV_MIDIOutput>();
        int32_t index = -1;
        return out_->FindDevice("bench-peer:in", index) == YAV_OK && out_->Open(index) == YAV_OK;
    }
    bool Send(uint32_t seq) override {
        return out_->SendShortMessage(kStatus, seq & 0x7F, (seq >> 7) & 0x7F) == MMSYSERR_NOERROR;
    }
    void CloseOut() override {
        out_->Close();
        out_.reset();
    }

private:
    std::unique_ptr<OurInput> in_;
    std::unique_ptr<TYAV_MIDIOutput> out_;
};

template <class Port>
int FindRtPort(Port& port, const std::string& name) {
    for (unsigned i = 0; i < port.getPortCount(); ++i) {
        if (port.getPortName(i) == name) return static_cast<int>(i);
    }
    return -1;
}

// Each RtMidi object is a JACK client of its own, made with it: the output
// is made only when asked for, so that a process measured for input holds
// one client, as ours does.
class Rt : public Library {
public:
    Rt() : in_(RtMidi::UNIX_JACK, "bench-rtmidi-in") { in_.setCallback(&Rt::OnMessage, &tally); }
    const char* Name() const override { return "RtMidi"; }
    bool OpenIn() override {
        const int i = FindRtPort(in_, "bench-peer:out");
        if (i < 0) return false;
        in_.openPort(static_cast<unsigned>(i), "in");
        return in_.isPortOpen();
    }
    void CloseIn() override { in_.closePort(); }
    bool OpenOut() override {
        if (!out_) out_ = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "bench-rtmidi-out");
        const int i = FindRtPort(*out_, "bench-peer:in");
        if (i < 0) return false;
        out_->openPort(static_cast<unsigned>(i), "out");
        return out_->isPortOpen();
    }
    bool Send(uint32_t seq) override {
        // RtMidi answers nothing: a full ring loses the message.
        const unsigned char bytes[3] = {kStatus, static_cast<unsigned char>(seq & 0x7F),
                                        static_cast<unsigned char>((seq >> 7) & 0x7F)};
        out_->sendMessage(bytes, 3);
        return true;
    }
    void CloseOut() override { out_->closePort(); }

private:
    static void OnMessage(double, std::vector<unsigned char>* m, void* tally) {
        if (m->size() == 3) static_cast<Tally*>(tally)->Take((*m)[1], (*m)[2]);
    }
    RtMidiIn in_;
    std::unique_ptr<RtMidiOut> out_;
};

using yav::bench::Median;

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
}

// What the table prints for a measure: the figure for each library, their
// ratio, and the median and range of the rounds' own ratios.
struct Figure {
    double rt = NAN, ours = NAN;
    std::vector<double> ratios;
};

void Settle() { std::this_thread::sleep_for(30ms); }

// Waits until `count` reaches `want`, or stops moving for a while.
void Drain(const std::atomic<uint64_t>& count, uint64_t want) {
    uint64_t last = count.load();
    auto still = std::chrono::steady_clock::now();
    while (count.load() < want) {
        std::this_thread::sleep_for(2ms);
        const uint64_t now = count.load();
        if (now != last) {
            last = now;
            still = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still > 500ms) {
            return;
        }
    }
}

// One round of probes, `every` cycles apart: each callback's delay from the
// source's cycle start.
std::vector<double> InputLatencyRound(Peer& peer, Library& lib, unsigned every, int probes) {
    std::vector<double> out;
    lib.tally.Reset(true);
    Stamp s;
    while (peer.probes.Pop(s)) {
    }
    if (!lib.OpenIn()) {
        std::fprintf(stderr, "%s: cannot open the input\n", lib.Name());
        return out;
    }
    Settle();
    peer.Probe(every);
    const double period_s = static_cast<double>(g_period) / g.rate;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(5.0 + 2.0 * probes * every * period_s);
    while (lib.tally.count.load() < static_cast<uint64_t>(probes) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    peer.Quiet();
    lib.CloseIn();
    std::vector<Stamp> sent(kSeqMask + 1);
    while (peer.probes.Pop(s)) sent[s.seq] = s;
    while (lib.tally.stamps.Pop(s)) {
        const Stamp& w = sent[s.seq];
        if (w.at == 0) continue;
        out.push_back(static_cast<double>(s.at) - static_cast<double>(w.at));
    }
    return out;
}

std::vector<double> OutputLatencyRound(Peer& peer, Library& lib, std::minstd_rand& rng) {
    std::vector<double> out;
    if (!lib.OpenOut()) {
        std::fprintf(stderr, "%s: cannot open the output\n", lib.Name());
        return out;
    }
    peer.ResetSink(true);
    Settle();
    const unsigned period_us = 1000000u * g_period / g.rate;
    for (int i = 0; i < g.probes; ++i) {
        // Sent at any point of a period.
        std::this_thread::sleep_for(std::chrono::microseconds(period_us + rng() % period_us));
        const uint32_t seq = static_cast<uint32_t>(i);
        const jack_time_t t0 = jack_get_time();
        while (!lib.Send(seq)) std::this_thread::yield();
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        Stamp s;
        bool got = false;
        while (!got && std::chrono::steady_clock::now() < deadline) {
            while (peer.arrivals.Pop(s)) {
                if (s.seq == seq) got = true;
            }
            if (!got) std::this_thread::sleep_for(100us);
        }
        if (got) out.push_back(static_cast<double>(s.at) - static_cast<double>(t0));
    }
    peer.ResetSink(false);
    lib.CloseOut();
    return out;
}

struct Trial {
    bool lossless = false;
    double rate = 0;  // messages a second that went out
    uint64_t sent = 0, arrived = 0, dropped = 0, disorder = 0, refused = 0;
    int xruns = 0;
};

// per_cycle < 0: as many as the port buffer holds.
Trial InputTrial(Peer& peer, Library& lib, double per_cycle, double seconds) {
    Trial t;
    lib.tally.Reset(false);
    if (!lib.OpenIn()) return t;
    Settle();
    peer.written.store(0);
    const int xruns = peer.xruns.load();
    if (per_cycle < 0) {
        peer.Fill();
    } else {
        peer.Flood(per_cycle);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    peer.Quiet();
    t.sent = peer.written.load();
    Drain(lib.tally.count, t.sent);
    t.arrived = lib.tally.count.load();
    t.disorder = lib.tally.disorder.load();
    t.dropped = lib.DroppedIn();
    t.xruns = peer.xruns.load() - xruns;
    lib.CloseIn();
    t.rate = static_cast<double>(t.sent) / seconds;
    t.lossless = t.arrived == t.sent && t.disorder == 0 && t.dropped == 0 && t.sent > 0;
    return t;
}

Trial OutputTrial(Peer& peer, Library& lib, double rate, double seconds) {
    Trial t;
    if (!lib.OpenOut()) return t;
    peer.ResetSink(false);
    Settle();
    const int xruns = peer.xruns.load();
    const auto start = std::chrono::steady_clock::now();
    uint32_t seq = 0;
    for (;;) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds) break;
        const auto due = static_cast<uint64_t>(rate * elapsed);
        while (t.sent < due) {
            if (lib.Send(seq)) {
                seq = (seq + 1) & kSeqMask;
                ++t.sent;
            } else {
                ++t.refused;
                std::this_thread::yield();
                if (std::chrono::steady_clock::now() - start >
                    std::chrono::duration<double>(seconds))
                    break;
            }
        }
        std::this_thread::sleep_for(200us);
    }
    Drain(peer.received, t.sent);
    t.arrived = peer.received.load();
    t.disorder = peer.disorder.load();
    t.xruns = peer.xruns.load() - xruns;
    lib.CloseOut();
    t.rate = static_cast<double>(t.sent) / seconds;
    // A sender that was held back by refusals did not keep the rate.
    t.lossless =
        t.arrived == t.sent && t.disorder == 0 && t.sent >= 0.99 * rate * seconds && t.sent > 0;
    return t;
}

void Trace(const char* kind, const Library& lib, double asked, const Trial& t) {
    std::printf(
        "    %s %-6s asked %8.0f/s: sent %9llu arrived %9llu dropped %llu disorder %llu refused "
        "%llu "
        "xruns %d -> %s\n",
        kind, lib.Name(), asked, static_cast<unsigned long long>(t.sent),
        static_cast<unsigned long long>(t.arrived), static_cast<unsigned long long>(t.dropped),
        static_cast<unsigned long long>(t.disorder), static_cast<unsigned long long>(t.refused),
        t.xruns, t.lossless ? "lossless" : "lost");
    std::fflush(stdout);
}

struct Verdict {
    bool pass = false;
    double rate = 0;  // the lowest rate among the passing trials
    int xruns = 0;
};

// A rate passes when at least 2 of 3 trials lose nothing; the third is run
// only when the first two disagree.
// A trial at the ceiling (asked < 0) that passes counts as the ceiling: how
// many events a trial's cycles carried varies with where it fell.
template <class Run>
Verdict Judge(const char* kind, Library& lib, double asked, double ceiling, Run run) {
    Verdict v;
    int passed = 0, failed = 0;
    v.rate = INFINITY;
    while (passed < 2 && failed < 2) {
        const Trial t = run(lib, asked);
        Trace(kind, lib, asked < 0 ? t.rate : asked, t);
        v.xruns += t.xruns;
        if (t.lossless) {
            ++passed;
            v.rate = std::min(v.rate, asked < 0 ? ceiling : asked);
        } else {
            ++failed;
        }
    }
    v.pass = passed >= 2;
    if (!v.pass) v.rate = 0;
    return v;
}

// The highest rate each library takes without loss: first at the ceiling
// (the source filling its buffer every cycle), then halving the interval,
// the two libraries alternating step by step.
template <class Run>
std::vector<double> Search(const char* kind, std::vector<Library*> libs, double ceiling, Run run,
                           std::vector<int>& xruns) {
    std::vector<double> lo(libs.size(), 0), hi(libs.size(), ceiling), best(libs.size(), 0);
    std::vector<bool> done(libs.size(), false);
    xruns.assign(libs.size(), 0);
    for (int step = 0; step <= g.steps; ++step) {
        for (size_t k = 0; k < libs.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(step)) % libs.size();
            if (done[i]) continue;
            const double asked = step == 0 ? -1.0 : (lo[i] + hi[i]) / 2;
            const Verdict v = Judge(kind, *libs[i], asked, ceiling, run);
            xruns[i] += v.xruns;
            if (v.pass) {
                best[i] = std::max(best[i], v.rate);
                lo[i] = v.rate;
                if (step == 0) done[i] = true;
            } else {
                hi[i] = step == 0 ? ceiling : asked;
            }
        }
    }
    return best;
}

// --- CPU: each library alone in a process of its own ---

enum class Load { kIdle, kKeys, k100, k1000 };
constexpr Load kLoads[] = {Load::kIdle, Load::kKeys, Load::k100, Load::k1000};
const char* LoadName(Load l) {
    switch (l) {
        case Load::kIdle:
            return "idle (input open and started)";
        case Load::kKeys:
            return "a key every 100 ms";
        case Load::k100:
            return "100 messages/s";
        case Load::k1000:
            return "1,000 messages/s";
    }
    return "";
}
double LoadRate(Load l) {
    switch (l) {
        case Load::kIdle:
            return 0;
        case Load::kKeys:
            return 10;
        case Load::k100:
            return 100;
        case Load::k1000:
            return 1000;
    }
    return 0;
}

// Each thread's CPU so far (user and system, in clock ticks) by its name.
std::map<std::string, long> ThreadTicks() {
    std::map<std::string, long> v;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return v;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        char buf[1024];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        const char* open = std::strchr(buf, '(');
        const char* close = std::strrchr(buf, ')');
        if (!open || !close) continue;
        long utime = 0, stime = 0;
        // After the name: state and 10 fields, then utime and stime.
        if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                        &stime) != 2) {
            continue;
        }
        v[std::string(open + 1, close) + "/" + e->d_name] += utime + stime;
    }
    closedir(dir);
    return v;
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// The child: opens and starts one input, says "ready", and on a line from
// its standard input measures its whole process over the given time.
int CpuChild(const std::string& side) {
    std::unique_ptr<Library> lib;
    if (side == "ours") {
        lib = std::make_unique<Ours>();
    } else {
        lib = std::make_unique<Rt>();
    }
    if (!lib->OpenIn()) {
        std::printf("cannot open the input\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    lib->tally.Reset(false);
    rusage r0{}, r1{};
    const auto ticks0 = ThreadTicks();
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(g.cpu_seconds));
    getrusage(RUSAGE_SELF, &r1);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu =
        Seconds(r1.ru_utime) - Seconds(r0.ru_utime) + Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
    if (std::getenv("BENCH_THREADS")) {
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        for (const auto& [name, t] : ThreadTicks()) {
            const auto was = ticks0.find(name);
            std::printf("thread %s %.2f %%\n", name.c_str(),
                        100.0 * static_cast<double>(t - (was == ticks0.end() ? 0 : was->second)) /
                            hz / wall);
        }
    }
    std::printf("cpu %.6f messages %llu end\n", 100.0 * cpu / wall,
                static_cast<unsigned long long>(lib->tally.count.load()));
    std::fflush(stdout);
    lib->CloseIn();
    return 0;
}

// One CPU trial: % of one core, NaN when the child failed.
double CpuTrial(Peer& peer, const char* side, Load load, uint64_t& messages) {
    yav::test::ChildProcess child;
    yav::test::ChildProcess::Options options;
    options.feed_stdin = true;
    options.capture_stdout = true;
    if (!child.Start({g_exe, std::string("--cpu-child=") + side,
                      "--cpu-seconds=" + std::to_string(g.cpu_seconds)},
                     options) ||
        !child.ReadUntil("ready\n", 30s)) {
        std::fprintf(stderr, "%s: the CPU child did not start: %s\n", side, child.Output().c_str());
        child.Stop();
        return NAN;
    }
    const double cycles = static_cast<double>(g.rate) / g_period;
    if (load != Load::kIdle) peer.Flood(LoadRate(load) / cycles);
    // Past any start-up, and into whatever the library does at this rate.
    std::this_thread::sleep_for(300ms);
    const size_t from = child.Output().size();
    child.Write("go\n");
    const bool ended = child.ReadUntil(" end",
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::duration<double>(g.cpu_seconds + 30)),
                                       from);
    peer.Quiet();
    double percent = NAN;
    unsigned long long n = 0;
    if (ended) {
        const std::string out = child.Output().substr(from);
        const size_t at = out.find("cpu ");
        if (at == std::string::npos ||
            std::sscanf(out.c_str() + at, "cpu %lf messages %llu", &percent, &n) != 2) {
            percent = NAN;
        }
    }
    messages = n;
    g_threads += std::string("  ") + side + ":\n" + child.Output().substr(from);
    child.CloseStdin();
    if (!child.Wait(10s)) child.Stop();
    return percent;
}

// --- the table ---

std::string Ratios(const std::vector<double>& r) {
    if (r.empty()) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6.2f [%.2f-%.2f]", Median(r),
                  *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
    return buf;
}

struct Goal {
    std::string what;
    double ratio, bound;
    bool at_least;  // the ratio must be at least the bound (a rate)
};
std::vector<Goal> g_goals;

void Row(const char* what, const Figure& f, const char* unit, double goal = NAN,
         bool at_least = false, const char* note = "") {
    const double ratio = f.ours / f.rt;
    char goal_text[40] = "";
    if (!std::isnan(goal)) {
        const bool met = at_least ? ratio >= goal : ratio <= goal;
        std::snprintf(goal_text, sizeof goal_text, "%s %.1f %s", at_least ? ">=" : "<=", goal,
                      met ? "met" : "MISSED");
        g_goals.push_back({what, ratio, goal, at_least});
    }
    std::printf("  %-44s %9.2f %9.2f %-4s %6.2f  %-19s %-14s %s\n", what, f.rt, f.ours, unit, ratio,
                Ratios(f.ratios).c_str(), goal_text, note);
}

// Each round's figure of each library, and their ratios.
Figure RoundsFigure(const std::vector<std::vector<double>> (&rounds)[2], double q) {
    Figure f;
    std::vector<double> per[2];
    for (size_t i = 0; i < 2; ++i) {
        for (const auto& r : rounds[i]) per[i].push_back(q == 0.5 ? Median(r) : Quantile(r, q));
    }
    for (size_t r = 0; r < std::min(per[0].size(), per[1].size()); ++r)
        f.ratios.push_back(per[1][r] / per[0][r]);
    return f;
}

struct Latency {
    std::vector<double> all[2];
    std::vector<std::vector<double>> rounds[2];
    void Add(size_t i, std::vector<double> v) {
        all[i].insert(all[i].end(), v.begin(), v.end());
        rounds[i].push_back(std::move(v));
    }
    Figure At(double q) const {
        Figure f = RoundsFigure(rounds, q);
        f.rt = q == 0.5 ? Median(all[0]) : Quantile(all[0], q);
        f.ours = q == 0.5 ? Median(all[1]) : Quantile(all[1], q);
        return f;
    }
};

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int RunPeriod() {
    const auto began = std::chrono::steady_clock::now();
    yav::test::JackServer server;
    yav::test::JackServer::Options options;
    options.period = g_period;
    options.rate = g.rate;
    options.realtime_priority = g.priority;
    if (!server.Start(options)) {
        std::fprintf(stderr, "cannot start jackd:\n%s\n", server.Log().c_str());
        return 1;
    }
    {
        Peer peer;
        if (!peer.Open()) {
            std::fprintf(stderr, "cannot open the benchmark's own client\n");
            return 1;
        }
        Ours ours;
        Rt rt;
        std::vector<Library*> libs = {&rt, &ours};
        const double cycles = static_cast<double>(g.rate) / g_period;
        const double period_us = 1e6 / cycles;

        // How much one cycle carries: the source fills its buffer once.
        peer.Fill();
        std::this_thread::sleep_for(50ms);
        peer.Quiet();
        const double per_cycle = peer.fill_most.load();
        std::printf(
            "\njackd -R -P %d, dummy driver, %u frames at %u Hz (%.0f us a cycle); real time: %s;\n"
            "  clients' process threads at priority %d; JACK carries %.0f three-byte events a "
            "cycle\n"
            "  (%.0f k/s); the half-buffer ceiling is %.0f k/s\n",
            g.priority, g_period, g.rate, period_us, jack_is_realtime(peer.Client()) ? "yes" : "no",
            jack_client_real_time_priority(peer.Client()), per_cycle, per_cycle * cycles / 1e3,
            std::floor(per_cycle / 2) * cycles / 1e3);
        std::fflush(stdout);

        // Latency: dense and sparse input, and output, round by round.
        const unsigned dense_every = std::max(2u, 256u / g_period);
        const auto sparse_every = static_cast<unsigned>(std::ceil(0.2 * g.rate / g_period)) + 1;
        const int sparse_per_round = (g.sparse + g.rounds - 1) / std::max(1, g.rounds);
        Latency dense, sparse, out_lat;
        std::minstd_rand rng(1);
        for (int r = 0; r < g.rounds; ++r) {
            for (size_t k = 0; k < 2; ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % 2;
                dense.Add(i, InputLatencyRound(peer, *libs[i], dense_every, g.probes));
            }
            for (size_t k = 0; k < 2; ++k) {
                const size_t i = (k + static_cast<size_t>(r) + 1) % 2;
                sparse.Add(i, InputLatencyRound(peer, *libs[i], sparse_every, sparse_per_round));
            }
            if (g.output) {
                for (size_t k = 0; k < 2; ++k) {
                    const size_t i = (k + static_cast<size_t>(r)) % 2;
                    out_lat.Add(i, OutputLatencyRound(peer, *libs[i], rng));
                }
            }
        }
        std::printf("  callback threads: RtMidi %s, ours %s; latency done at %.0f s\n",
                    rt.tally.thread.c_str(), ours.tally.thread.c_str(), Since(began));
        std::fflush(stdout);

        // CPU: each library alone in a process, loads and libraries alternating.
        const char* sides[2] = {"rtmidi", "ours"};
        std::vector<double> cpu[4][2];
        std::vector<double> cpu_ratio[4];
        uint64_t cpu_messages[4][2] = {};
        for (int r = 0; r < g.cpu_rounds; ++r) {
            for (size_t l = 0; l < 4; ++l) {
                double got[2] = {NAN, NAN};
                for (size_t k = 0; k < 2; ++k) {
                    const size_t i = (k + static_cast<size_t>(r) + l) % 2;
                    uint64_t n = 0;
                    got[i] = CpuTrial(peer, sides[i], kLoads[l], n);
                    cpu_messages[l][i] += n;
                    if (!std::isnan(got[i])) cpu[l][i].push_back(got[i]);
                }
                cpu_ratio[l].push_back(got[1] / got[0]);
                if (std::getenv("BENCH_THREADS")) std::printf("%s", g_threads.c_str());
                g_threads.clear();
                std::printf("    cpu round %d, %-30s RtMidi %.3f %% ours %.3f %%\n", r + 1,
                            LoadName(kLoads[l]), got[0], got[1]);
                std::fflush(stdout);
            }
        }
        std::printf("  CPU done at %.0f s\n", Since(began));

        std::vector<int> in_xruns, out_xruns;
        const auto in_rate = Search(
            "input ", libs, per_cycle * cycles,
            [&](Library& lib, double asked) {
                return InputTrial(peer, lib, asked < 0 ? -1.0 : asked / cycles, g.seconds);
            },
            in_xruns);
        std::vector<double> out_rate = {NAN, NAN};
        if (g.output) {
            out_rate = Search(
                "output", libs, per_cycle * cycles,
                [&](Library& lib, double asked) {
                    return OutputTrial(peer, lib, asked < 0 ? per_cycle * cycles : asked,
                                       g.seconds);
                },
                out_xruns);
        }

        std::printf(
            "\n  %u frames: %zu / %zu dense, %zu / %zu sparse input samples, %zu / %zu output "
            "samples "
            "(RtMidi / ours); xruns %d; %.0f s\n",
            g_period, dense.all[0].size(), dense.all[1].size(), sparse.all[0].size(),
            sparse.all[1].size(), out_lat.all[0].size(), out_lat.all[1].size(), peer.xruns.load(),
            Since(began));
        std::printf("  %-44s %9s %9s %-4s %6s  %-19s %s\n", "measure", "RtMidi", "ours", "",
                    "ratio", "rounds: median [range]", "goal");
        std::printf("  input latency, from the source's cycle start to the callback:\n");
        Row("dense (every few cycles), median", dense.At(0.5), "us", 1.3);
        Row("dense, p99", dense.At(0.99), "us", 1.5);
        Row("dense, max", dense.At(1.0), "us");
        Row("sparse (after >= 200 ms of silence), median", sparse.At(0.5), "us", 1.3);
        Row("sparse, p99", sparse.At(0.99), "us", 1.5);
        Row("sparse, max", sparse.At(1.0), "us");
        if (g.output) {
            std::printf("  output latency, from the send to the sink's cycle:\n");
            Row("median", out_lat.At(0.5), "us");
            Row("p99", out_lat.At(0.99), "us");
        }
        std::printf(
            "  CPU of a process with one input (%% of one core, median of %d trials of %.0f s):\n",
            g.cpu_rounds, g.cpu_seconds);
        for (size_t l = 0; l < 4; ++l) {
            Figure f{Median(cpu[l][0]), Median(cpu[l][1]), cpu_ratio[l]};
            char note[64];
            std::snprintf(note, sizeof note, "(%llu / %llu messages)",
                          static_cast<unsigned long long>(cpu_messages[l][0]),
                          static_cast<unsigned long long>(cpu_messages[l][1]));
            const double goal = kLoads[l] == Load::kIdle ? 1.2 : 1.5;
            Row(LoadName(kLoads[l]), f, "%", goal, false, note);
        }
        std::printf(
            "  highest lossless rate (at least 2 of 3 trials of %.0f s; xruns over the search):\n",
            g.seconds);
        char note[96];
        std::snprintf(note, sizeof note, "(xruns %d / %d%s)", in_xruns[0], in_xruns[1],
                      in_rate[1] >= per_cycle * cycles * 0.999 ? "; ours at JACK's ceiling" : "");
        Row("input", Figure{in_rate[0] / 1e3, in_rate[1] / 1e3, {}}, "k/s", 1.0, true, note);
        if (g.output) {
            std::snprintf(note, sizeof note, "(xruns %d / %d; half-buffer ceiling %.0f k/s)",
                          out_xruns[0], out_xruns[1], std::floor(per_cycle / 2) * cycles / 1e3);
            Row("output", Figure{out_rate[0] / 1e3, out_rate[1] / 1e3, {}}, "k/s", NAN, false,
                note);
        }
        int missed = 0;
        for (const Goal& goal : g_goals) {
            if (goal.at_least ? !(goal.ratio >= goal.bound) : !(goal.ratio <= goal.bound)) ++missed;
        }
        std::printf("  goals at %u frames: %zu met of %zu\n", g_period, g_goals.size() - missed,
                    g_goals.size());
        std::fflush(stdout);
    }
    server.Stop();
    return 0;
}

std::vector<unsigned> ParseList(const char* s) {
    std::vector<unsigned> v;
    for (const char* p = s; *p;) {
        char* end = nullptr;
        v.push_back(static_cast<unsigned>(std::strtoul(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    return v;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
    bool child = false;
    std::string cpu_child;
    std::vector<std::string> pass;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) -> const char* {
            const size_t n = std::strlen(key);
            return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--period=")) {
            g_period = static_cast<unsigned>(std::stoul(v));
            child = true;
            continue;
        }
        if (const char* c = value("--cpu-child=")) {
            cpu_child = c;
            continue;
        }
        if (const char* p = value("--periods=")) {
            g.periods = ParseList(p);
        } else if (const char* r = value("--rounds=")) {
            g.rounds = std::max(1, std::stoi(r));
        } else if (const char* pr = value("--probes=")) {
            g.probes = std::max(1, std::stoi(pr));
        } else if (const char* sp = value("--sparse=")) {
            g.sparse = std::max(1, std::stoi(sp));
        } else if (const char* cs = value("--cpu-seconds=")) {
            g.cpu_seconds = std::stod(cs);
        } else if (const char* cr = value("--cpu-rounds=")) {
            g.cpu_rounds = std::max(1, std::stoi(cr));
        } else if (const char* s = value("--seconds=")) {
            g.seconds = std::stod(s);
        } else if (const char* n = value("--steps=")) {
            g.steps = std::stoi(n);
        } else if (a == "--no-output") {
            g.output = false;
        } else if (a == "--quick") {
            g.rounds = 4;
            g.probes = 50;
            g.sparse = 40;
            g.cpu_seconds = 1;
            g.cpu_rounds = 2;
            g.seconds = 1;
            g.steps = 2;
        } else if (const char* q = value("--priority=")) {
            g.priority = std::stoi(q);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--periods=64,256] [--rounds=8] [--probes=100] [--sparse=200] "
                         "[--cpu-seconds=3] [--cpu-rounds=3] [--seconds=2] [--steps=4] "
                         "[--no-output] [--quick] "
                         "[--priority=70]\n",
                         argv[0]);
            return 2;
        }
        pass.push_back(a);
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 1;
    g_exe.assign(exe, static_cast<size_t>(n));
    try {
        if (!cpu_child.empty()) return CpuChild(cpu_child);
        if (child) return RunPeriod();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Each period in a process of its own: one server, one client of ours.
    const auto began = std::chrono::steady_clock::now();
    int worst = 0;
    for (unsigned period : g.periods) {
        std::vector<std::string> args = {g_exe, "--period=" + std::to_string(period)};
        args.insert(args.end(), pass.begin(), pass.end());
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::fflush(stdout);
        pid_t pid = -1;
        if (posix_spawn(&pid, g_exe.c_str(), nullptr, nullptr, cargs.data(), environ) != 0)
            return 1;
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) worst = 1;
    }
    std::printf("\nwhole run: %.0f s\n", Since(began));
    return worst;
}
