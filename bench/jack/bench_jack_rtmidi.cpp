// Our JACK layer beside RtMidi's JACK API, in one run, on one private jackd
// with real-time scheduling and the dummy driver, against a JACK source and
// sink of the benchmark's own. The two libraries take turns round by round,
// so that whatever else the machine does falls on both alike. Figures:
// - input latency from the source's cycle start, and from its write, to the
//   callback (median, p99, max);
// - output latency from the send to the sink's cycle that reads it;
// - the highest input and output rates that lose nothing over a trial;
// - CPU time per message at a rate both manage;
// each printed with the ratio ours / RtMidi (below 1: ours is lower).
// A server without real-time scheduling hides the wake-up cost of a thread,
// so this one asks for it (run as root or in the audio group).
//
// Run: bench_jack_rtmidi [--periods=64,256] [--seconds=10] [--rounds=10] [--steps=5]
//                        [--priority=70]
#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "jack_platform.h"
#include "jack_server.h"
#include "bench_peer.h"
#include "spsc_ring.h"

using namespace std::chrono_literals;
using yav::jack::SpscRing;
using yav::bench::kSeqMask;
using yav::bench::kStatus;
using yav::bench::Peer;
using yav::bench::Stamp;

namespace {

struct Settings {
    std::vector<unsigned> periods{64, 256};
    double seconds = 10;  // each rate trial
    int rounds = 10;      // latency rounds per library
    int probes = 100;     // messages per latency round
    int steps = 5;        // halvings of each rate search
    int priority = 70;    // the server's
    unsigned rate = 48000;
};

Settings g;
unsigned g_period = 0;

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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
    virtual bool OpenOut() = 0;  // joined to the peer's sink
    virtual bool Send(uint32_t seq) = 0;  // false: refused, to be sent again
    virtual void CloseOut() = 0;
    Tally tally;
};

class OurInput : public TYAV_MIDIInput {
public:
    explicit OurInput(Tally& t) : tally_(t) {}
    ~OurInput() override { Stop(); }
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override { tally_.Take(Msg->Data1, Msg->Data2); }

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
        int32_t index = -1;
        return out_.FindDevice("bench-peer:in", index) == YAV_OK && out_.Open(index) == YAV_OK;
    }
    bool Send(uint32_t seq) override {
        return out_.SendShortMessage(kStatus, seq & 0x7F, (seq >> 7) & 0x7F) == MMSYSERR_NOERROR;
    }
    void CloseOut() override { out_.Close(); }

private:
    std::unique_ptr<OurInput> in_;
    TYAV_MIDIOutput out_;
};

template <class Port>
int FindRtPort(Port& port, const std::string& name) {
    for (unsigned i = 0; i < port.getPortCount(); ++i) {
        if (port.getPortName(i) == name) return static_cast<int>(i);
    }
    return -1;
}

class Rt : public Library {
public:
    Rt() : in_(RtMidi::UNIX_JACK, "bench-rtmidi-in"), out_(RtMidi::UNIX_JACK, "bench-rtmidi-out") {
        in_.setCallback(&Rt::OnMessage, &tally);
    }
    const char* Name() const override { return "RtMidi"; }
    bool OpenIn() override {
        const int i = FindRtPort(in_, "bench-peer:out");
        if (i < 0) return false;
        in_.openPort(static_cast<unsigned>(i), "in");
        return in_.isPortOpen();
    }
    void CloseIn() override { in_.closePort(); }
    bool OpenOut() override {
        const int i = FindRtPort(out_, "bench-peer:in");
        if (i < 0) return false;
        out_.openPort(static_cast<unsigned>(i), "out");
        return out_.isPortOpen();
    }
    bool Send(uint32_t seq) override {
        // RtMidi answers nothing: a full ring loses the message.
        const unsigned char bytes[3] = {kStatus, static_cast<unsigned char>(seq & 0x7F),
                                        static_cast<unsigned char>((seq >> 7) & 0x7F)};
        out_.sendMessage(bytes, 3);
        return true;
    }
    void CloseOut() override { out_.closePort(); }

private:
    static void OnMessage(double, std::vector<unsigned char>* m, void* tally) {
        if (m->size() == 3) static_cast<Tally*>(tally)->Take((*m)[1], (*m)[2]);
    }
    RtMidiIn in_;
    RtMidiOut out_;
};

struct Spread {
    double median = NAN, p99 = NAN, max = NAN;
};

Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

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

struct InputLatency {
    std::vector<double> from_process, from_cycle;
};

void InputLatencyRound(Peer& peer, Library& lib, InputLatency& out) {
    lib.tally.Reset(true);
    Stamp s;
    while (peer.probes.Pop(s)) {
    }
    if (!lib.OpenIn()) {
        std::fprintf(stderr, "%s: cannot open the input\n", lib.Name());
        return;
    }
    Settle();
    // Probes a few cycles apart, so that each is delivered before the next.
    peer.Probe(std::max(2u, 256u / g_period));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (lib.tally.count.load() < static_cast<uint64_t>(g.probes) &&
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
        out.from_process.push_back(static_cast<double>(s.at) - static_cast<double>(w.at));
        out.from_cycle.push_back(static_cast<double>(s.at) - static_cast<double>(w.cycle));
    }
}

void OutputLatencyRound(Peer& peer, Library& lib, std::vector<double>& out, std::minstd_rand& rng) {
    if (!lib.OpenOut()) {
        std::fprintf(stderr, "%s: cannot open the output\n", lib.Name());
        return;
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
}

struct Trial {
    bool lossless = false;
    double rate = 0;          // messages a second that went out
    uint64_t sent = 0, arrived = 0, dropped = 0, disorder = 0, refused = 0;
    int xruns = 0;
    double cpu_per_message = 0;  // seconds
};

// The process's CPU time less the peer's process thread: what the library
// (and, for output, the sending loop) spent.
double LibraryCpu(Peer& peer) {
    clockid_t peer_clock;
    double peer_cpu = 0;
    if (pthread_getcpuclockid(jack_client_thread_id(peer.Client()), &peer_clock) == 0) {
        peer_cpu = CpuSeconds(peer_clock);
    }
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - peer_cpu;
}

// per_cycle < 0: as many as the port buffer holds.
Trial InputTrial(Peer& peer, Library& lib, double per_cycle, double seconds) {
    Trial t;
    lib.tally.Reset(false);
    if (!lib.OpenIn()) return t;
    Settle();
    peer.written.store(0);
    const int xruns = peer.xruns.load();
    const double cpu0 = LibraryCpu(peer) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (per_cycle < 0) {
        peer.Fill();
    } else {
        peer.Flood(per_cycle);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    peer.Quiet();
    t.sent = peer.written.load();
    Drain(lib.tally.count, t.sent);
    const double cpu1 = LibraryCpu(peer) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    t.arrived = lib.tally.count.load();
    t.disorder = lib.tally.disorder.load();
    t.dropped = lib.DroppedIn();
    t.xruns = peer.xruns.load() - xruns;
    lib.CloseIn();
    t.rate = static_cast<double>(t.sent) / seconds;
    t.lossless = t.arrived == t.sent && t.disorder == 0 && t.dropped == 0 && t.sent > 0;
    if (t.arrived) t.cpu_per_message = (cpu1 - cpu0) / static_cast<double>(t.arrived);
    return t;
}

Trial OutputTrial(Peer& peer, Library& lib, double rate, double seconds) {
    Trial t;
    if (!lib.OpenOut()) return t;
    peer.ResetSink(false);
    Settle();
    const int xruns = peer.xruns.load();
    const double cpu0 = LibraryCpu(peer);
    const auto start = std::chrono::steady_clock::now();
    uint32_t seq = 0;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds) break;
        const auto due = static_cast<uint64_t>(rate * elapsed);
        while (t.sent < due) {
            if (lib.Send(seq)) {
                seq = (seq + 1) & kSeqMask;
                ++t.sent;
            } else {
                ++t.refused;
                std::this_thread::yield();
                if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) break;
            }
        }
        std::this_thread::sleep_for(200us);
    }
    Drain(peer.received, t.sent);
    const double cpu1 = LibraryCpu(peer);
    t.arrived = peer.received.load();
    t.disorder = peer.disorder.load();
    t.xruns = peer.xruns.load() - xruns;
    lib.CloseOut();
    t.rate = static_cast<double>(t.sent) / seconds;
    // A sender that was held back by refusals did not keep the rate.
    t.lossless = t.arrived == t.sent && t.disorder == 0 && t.sent >= 0.99 * rate * seconds && t.sent > 0;
    if (t.arrived) t.cpu_per_message = (cpu1 - cpu0) / static_cast<double>(t.arrived);
    return t;
}

void Row(const char* what, double rt, double ours, const char* unit, const char* note = "") {
    std::printf("  %-46s %10.1f %10.1f %-4s %6.2f %s\n", what, rt, ours, unit, ours / rt, note);
}

void Trace(const char* kind, const Library& lib, double asked, const Trial& t) {
    std::printf("    %s %-6s asked %8.0f/s: sent %9llu arrived %9llu dropped %llu disorder %llu refused %llu xruns %d -> %s\n",
                kind, lib.Name(), asked, static_cast<unsigned long long>(t.sent),
                static_cast<unsigned long long>(t.arrived), static_cast<unsigned long long>(t.dropped),
                static_cast<unsigned long long>(t.disorder), static_cast<unsigned long long>(t.refused), t.xruns,
                t.lossless ? "lossless" : "lost");
    std::fflush(stdout);
}

// The highest rate each library takes without loss: first at the ceiling,
// then halving the interval, the two libraries alternating step by step.
template <class Run>
std::vector<double> Search(const char* kind, std::vector<Library*> libs, double ceiling, Run run) {
    std::vector<double> lo(libs.size(), 0), hi(libs.size(), ceiling), best(libs.size(), 0);
    std::vector<bool> done(libs.size(), false);
    for (int step = 0; step <= g.steps; ++step) {
        for (size_t k = 0; k < libs.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(step)) % libs.size();
            if (done[i]) continue;
            const double asked = step == 0 ? ceiling : (lo[i] + hi[i]) / 2;
            Trial t = run(*libs[i], step == 0 ? -1.0 : asked);
            Trace(kind, *libs[i], step == 0 ? t.rate : asked, t);
            // JACK itself may lose MIDI in a late cycle: a loss beside a few
            // of them (the machine's doing, not the library's) is tried
            // again, twice at most.
            for (int again = 0;
                 again < 2 && !t.lossless && t.xruns > 0 && t.xruns <= 50 && t.dropped == 0; ++again) {
                t = run(*libs[i], step == 0 ? -1.0 : asked);
                Trace(kind, *libs[i], step == 0 ? t.rate : asked, t);
            }
            if (t.lossless) {
                best[i] = std::max(best[i], step == 0 ? t.rate : asked);
                lo[i] = step == 0 ? t.rate : asked;
                if (step == 0) done[i] = true;
            } else {
                hi[i] = step == 0 ? std::min(ceiling, std::max(t.rate, 1.0)) : asked;
            }
        }
    }
    return best;
}

int RunPeriod() {
    yav::test::JackServer server;
    yav::test::JackServer::Options options;
    options.period = g_period;
    options.rate = g.rate;
    options.realtime_priority = g.priority;
    if (!server.Start(options)) {
        std::fprintf(stderr, "cannot start jackd:\n%s\n", server.Log().c_str());
        return 1;
    }
    int status = 0;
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
        std::printf("\njackd -R -P %d, dummy driver, %u frames at %u Hz (%.0f us a cycle); real time: %s;\n"
                    "  clients' process threads at priority %d; JACK carries %.0f three-byte events a cycle\n"
                    "  (%.0f k/s); the half-buffer ceiling is %.0f k/s\n",
                    g.priority, g_period, g.rate, period_us,
                    jack_is_realtime(peer.Client()) ? "yes" : "no",
                    jack_client_real_time_priority(peer.Client()), per_cycle, per_cycle * cycles / 1e3,
                    std::floor(per_cycle / 2) * cycles / 1e3);
        std::fflush(stdout);

        InputLatency in_lat[2];
        std::vector<double> out_lat[2];
        std::minstd_rand rng(1);
        for (int r = 0; r < g.rounds; ++r) {
            for (size_t k = 0; k < 2; ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % 2;
                InputLatencyRound(peer, *libs[i], in_lat[i]);
            }
            for (size_t k = 0; k < 2; ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % 2;
                OutputLatencyRound(peer, *libs[i], out_lat[i], rng);
            }
        }
        std::printf("  callback threads: RtMidi %s, ours %s\n", rt.tally.thread.c_str(),
                    ours.tally.thread.c_str());

        // CPU per message at a quarter of what JACK carries.
        double cpu_in[2] = {0, 0}, cpu_out[2] = {0, 0};
        const double cpu_seconds = std::max(1.0, g.seconds / 3);
        for (int r = 0; r < 2; ++r) {
            for (size_t k = 0; k < 2; ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % 2;
                cpu_in[i] += InputTrial(peer, *libs[i], per_cycle / 4, cpu_seconds).cpu_per_message / 2;
                cpu_out[i] += OutputTrial(peer, *libs[i], per_cycle / 4 * cycles, cpu_seconds).cpu_per_message / 2;
            }
        }

        const auto in_rate = Search("input ", libs, per_cycle * cycles, [&](Library& lib, double asked) {
            return InputTrial(peer, lib, asked < 0 ? -1.0 : asked / cycles, g.seconds);
        });
        const auto out_rate = Search("output", libs, per_cycle * cycles, [&](Library& lib, double asked) {
            return OutputTrial(peer, lib, asked < 0 ? per_cycle * cycles : asked, g.seconds);
        });

        const Spread ip[2] = {SpreadOf(in_lat[0].from_process), SpreadOf(in_lat[1].from_process)};
        const Spread ic[2] = {SpreadOf(in_lat[0].from_cycle), SpreadOf(in_lat[1].from_cycle)};
        const Spread ol[2] = {SpreadOf(out_lat[0]), SpreadOf(out_lat[1])};
        std::printf("\n  %u frames: %zu / %zu input samples, %zu / %zu output samples (RtMidi / ours); xruns %d\n",
                    g_period, in_lat[0].from_process.size(), in_lat[1].from_process.size(), out_lat[0].size(),
                    out_lat[1].size(), peer.xruns.load());
        std::printf("  %-46s %10s %10s %-4s %6s\n", "measure", "RtMidi", "ours", "", "ours/RtMidi");
        Row("input: source's cycle start -> callback, median", ip[0].median, ip[1].median, "us");
        Row("input: same, p99", ip[0].p99, ip[1].p99, "us");
        Row("input: same, max", ip[0].max, ip[1].max, "us");
        Row("input: server's cycle start -> callback, median", ic[0].median, ic[1].median, "us");
        Row("input: same, p99", ic[0].p99, ic[1].p99, "us");
        Row("output: send -> sink's cycle, median", ol[0].median, ol[1].median, "us");
        Row("output: same, p99", ol[0].p99, ol[1].p99, "us");
        Row("input: highest lossless rate", in_rate[0] / 1e3, in_rate[1] / 1e3, "k/s",
            in_rate[1] >= per_cycle * cycles * 0.999 ? "(ours at JACK's ceiling)" : "");
        char note[80];
        std::snprintf(note, sizeof note, "(half-buffer ceiling %.0f k/s)", std::floor(per_cycle / 2) * cycles / 1e3);
        Row("output: highest lossless rate", out_rate[0] / 1e3, out_rate[1] / 1e3, "k/s", note);
        Row("input: CPU per message", cpu_in[0] * 1e9, cpu_in[1] * 1e9, "ns");
        Row("output: CPU per message (with the sending loop)", cpu_out[0] * 1e9, cpu_out[1] * 1e9, "ns");
        std::fflush(stdout);
    }
    server.Stop();
    return status;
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
        if (const char* p = value("--periods=")) {
            g.periods = ParseList(p);
        } else if (const char* s = value("--seconds=")) {
            g.seconds = std::stod(s);
        } else if (const char* r = value("--rounds=")) {
            g.rounds = std::stoi(r);
        } else if (const char* n = value("--steps=")) {
            g.steps = std::stoi(n);
        } else if (const char* q = value("--priority=")) {
            g.priority = std::stoi(q);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--periods=64,256] [--seconds=10] [--rounds=10] [--steps=5] "
                         "[--priority=70]\n",
                         argv[0]);
            return 2;
        }
        pass.push_back(a);
    }
    if (child) {
        try {
            return RunPeriod();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    // Each period in a process of its own: one server, one client of ours.
    int worst = 0;
    for (unsigned period : g.periods) {
        std::vector<std::string> args = {"/proc/self/exe", "--period=" + std::to_string(period)};
        args.insert(args.end(), pass.begin(), pass.end());
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::fflush(stdout);
        pid_t pid = -1;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, cargs.data(), environ) != 0) return 1;
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) worst = 1;
    }
    return worst;
}
