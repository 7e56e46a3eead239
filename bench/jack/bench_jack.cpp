// SPDX-License-Identifier: MIT
// Latency of the JACK layer on a private dummy-driver server: from a
// source's event to the input callback, and from midiOutShortMsg to a sink;
// and the cost of midiOutShortMsg itself. Figures in microseconds, median,
// 99th percentile and most, with the period for scale; the Time column of
// the latency cases is the mean latency (manual time), not the loop's.
// Run: bench_jack [--period=FRAMES] [benchmark flags].
// bench_jack_rtmidi sets the layer beside RtMidi on a real-time server.
#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.h"
#include "jack_platform.h"
#include "jack_server.h"
#include "peer_client.h"
#include "stats.h"
#include "yav/platform.h"

namespace {

unsigned g_period = 256;
constexpr unsigned kRate = 48000;

struct Arrival {
    std::atomic<uint32_t> count{0};
    std::atomic<jack_time_t> at{0};
};

void CALLBACK OnData(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* a = reinterpret_cast<Arrival*>(instance);
    a->at.store(jack_get_time());
    a->count.fetch_add(1);
}

void Report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) {
        state.SkipWithError("nothing measured");
        return;
    }
    state.counters["median_us"] = yav::bench::Median(us);
    std::sort(us.begin(), us.end());
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
    state.counters["period_us"] = 1e6 * g_period / kRate;
}

// From the source's cycle that wrote the event to the callback: what lies
// beyond the period, since source and input meet in one cycle.
void BM_SourceToCallback(benchmark::State& state) {
    yav::test::PeerClient source;
    if (!source.Open("bench-source", {"out"}, {})) return state.SkipWithError("no source");
    Arrival arrival;
    HMIDIIN in = nullptr;
    UINT index = 0;
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPSA caps{};
        midiInGetDevCapsA(i, &caps, sizeof caps);
        if (std::strcmp(caps.szPname, "bench-source:out") == 0) index = i;
    }
    if (midiInOpen(&in, index, reinterpret_cast<DWORD_PTR>(&OnData),
                   reinterpret_cast<DWORD_PTR>(&arrival), CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
        midiInStart(in) != MMSYSERR_NOERROR) {
        return state.SkipWithError("cannot open the input");
    }
    std::vector<double> us;
    uint8_t note = 0;
    for (auto _ : state) {
        const uint32_t before = arrival.count.load();
        source.Send(0, {0x90, note, 0x40});
        note = (note + 1) & 0x7F;
        // Waiting sleeps: both ends are stamped where they happen, so how
        // soon this thread looks does not count, and it leaves the processor
        // to the threads being measured.
        while (arrival.count.load() == before)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const auto sent = source.TakeSent(0);
        if (sent.empty()) continue;
        const double latency = static_cast<double>(arrival.at.load() - sent.back().usecs);
        us.push_back(latency);
        state.SetIterationTime(latency * 1e-6);
    }
    midiInStop(in);
    midiInClose(in);
    Report(state, us);
}
BENCHMARK(BM_SourceToCallback)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Finds the sink's port among the outputs and opens it.
HMIDIOUT OpenSink(const char* name) {
    HMIDIOUT out = nullptr;
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps{};
        midiOutGetDevCapsA(i, &caps, sizeof caps);
        if (std::strcmp(caps.szPname, name) == 0 &&
            midiOutOpen(&out, i, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
            return out;
        }
    }
    return nullptr;
}

// From the call to the sink's cycle that reads the message, sent at a random
// point of the period. to_sink includes waiting for the next cycle (half a
// period on average). cycles_late counts the sink's cycles between the one
// the message was due in (the first the server began after the call) and the
// one that read it, both taken from the cycle times the sink itself saw: 0 is
// on time, -1 made it into a cycle begun just before the call.
void BM_SendToSink(benchmark::State& state) {
    yav::bench::Peer sink;
    if (!sink.Open()) return state.SkipWithError("no sink");
    HMIDIOUT out = OpenSink("bench-peer:in");
    if (!out) return state.SkipWithError("cannot open the output");
    sink.ResetSink(true);
    std::vector<double> us, late;
    std::minstd_rand rng(1);
    const unsigned period_us = 1000000u * g_period / kRate;
    std::vector<jack_time_t> starts;
    uint32_t seq = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(period_us + rng() % period_us));
        state.ResumeTiming();
        const jack_time_t t0 = jack_get_time();
        midiOutShortMsg(out, 0x90u | (seq & 0x7F) << 8 | ((seq >> 7) & 0x7F) << 16);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        yav::bench::Stamp got;
        bool arrived = false;
        while (!arrived && std::chrono::steady_clock::now() < deadline) {
            yav::bench::Stamp s;
            while (sink.arrivals.Pop(s)) {
                if (s.seq == seq) {
                    got = s;
                    arrived = true;
                }
            }
            if (!arrived) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        seq = (seq + 1) & yav::bench::kSeqMask;
        jack_time_t c;
        while (sink.cycles.Pop(c)) starts.push_back(c);
        if (!arrived) continue;
        const double latency = static_cast<double>(got.at - t0);
        us.push_back(latency);
        state.SetIterationTime(latency * 1e-6);
        const auto due = std::lower_bound(starts.begin(), starts.end(), t0);
        const auto read = std::lower_bound(starts.begin(), starts.end(), got.cycle);
        if (due != starts.end() && read != starts.end())
            late.push_back(static_cast<double>(read - due));
        // Keep the cycle before the next call's, for the -1 case.
        if (starts.size() > 2) starts.erase(starts.begin(), starts.end() - 2);
    }
    midiOutClose(out);
    Report(state, us);
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        state.counters["cycles_late_median"] = yav::bench::Median(late);
        state.counters["cycles_late_p99"] = late[std::min(late.size() - 1, late.size() * 99 / 100)];
        state.counters["cycles_late_max"] = late.back();
    }
}
BENCHMARK(BM_SendToSink)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The cost of the call itself. Every so often, outside the timing, the sink
// is waited for until it has everything, so that the queue never fills:
// refused_full stays 0, or says that it did fill after all.
void BM_ShortMsgCall(benchmark::State& state) {
    yav::bench::Peer sink;
    if (!sink.Open()) return state.SkipWithError("no sink");
    HMIDIOUT out = OpenSink("bench-peer:in");
    if (!out) return state.SkipWithError("cannot open the output");
    const size_t batch = yav::jack::QueueCapacity(out) / 4;
    int64_t refused = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        if (midiOutShortMsg(out, 0x00403C90) == MMSYSERR_NOERROR) {
            ++sent;
        } else {
            ++refused;
        }
        if (sent % batch == 0) {
            state.PauseTiming();
            while (sink.received.load() < sent)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            state.ResumeTiming();
        }
    }
    state.counters["refused_full"] = static_cast<double>(refused);
    midiOutClose(out);
}
BENCHMARK(BM_ShortMsgCall)->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--period=", 9) == 0) {
            g_period = static_cast<unsigned>(std::stoul(argv[i] + 9));
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    yav::test::JackServer server;
    yav::test::JackServer::Options options;
    options.period = g_period;
    options.rate = kRate;
    if (!server.Start(options)) {
        std::fprintf(stderr, "cannot start jackd:\n%s\n", server.Log().c_str());
        return 1;
    }
    std::printf("jackd dummy driver, %u frames at %u Hz\n", g_period, kRate);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.Stop();
    return 0;
}
