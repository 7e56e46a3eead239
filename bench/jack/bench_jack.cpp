// Latency of the JACK layer on a private dummy-driver server: from a
// source's event to the input callback, and from midiOutShortMsg to a sink.
// Figures in microseconds, median and 99th percentile, with the period for
// scale. Run: bench_jack [--period=FRAMES] [benchmark flags].
#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.h"
#include "peer_client.h"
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
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
    state.counters["period_us"] = 1e6 * g_period / kRate;
}

// From the cycle in which the source wrote the event to the callback: the
// part beyond waiting for a period, since source and input meet in one cycle.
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
        while (arrival.count.load() == before) std::this_thread::yield();
        const auto sent = source.TakeSent(0);
        if (!sent.empty()) us.push_back(static_cast<double>(arrival.at.load() - sent.back().usecs));
    }
    midiInStop(in);
    midiInClose(in);
    Report(state, us);
}
BENCHMARK(BM_SourceToCallback)->Iterations(500)->Unit(benchmark::kMicrosecond);

// From the call to the sink's cycle that reads the message, sent at a random
// point of the period. to_sink includes waiting for the next cycle (half a
// period on average); beyond_cycle is what remains after the start of the
// cycle the message was due in, estimated from the server's cycle times as
// seen from our thread, which only holds at periods of a few milliseconds.
void BM_SendToSink(benchmark::State& state) {
    yav::test::PeerClient sink;
    if (!sink.Open("bench-sink", {}, {"in"})) return state.SkipWithError("no sink");
    HMIDIOUT out = nullptr;
    UINT index = 0;
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps{};
        midiOutGetDevCapsA(i, &caps, sizeof caps);
        if (std::strcmp(caps.szPname, "bench-sink:in") == 0) index = i;
    }
    if (midiOutOpen(&out, index, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        return state.SkipWithError("cannot open the output");
    }
    std::vector<double> us, beyond;
    std::minstd_rand rng(1);
    const unsigned period_us = 1000000u * g_period / kRate;
    uint8_t note = 0;
    jack_client_t* clock = sink.Client();
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % period_us));
        state.ResumeTiming();
        const jack_time_t t0 = jack_get_time();
        // The first cycle to start after the call: the server's cycle times,
        // read from another thread, may be one cycle behind.
        jack_time_t due = jack_frames_to_time(clock, jack_last_frame_time(clock) + g_period);
        while (due < t0) due += period_us;
        midiOutShortMsg(out, 0x00400090u | uint32_t{note} << 8);
        note = (note + 1) & 0x7F;
        const auto got = sink.Receive(0, 1, std::chrono::seconds(5));
        if (got.empty()) continue;
        us.push_back(static_cast<double>(got.back().usecs - t0));
        beyond.push_back(static_cast<double>(got.back().usecs) - static_cast<double>(due));
    }
    midiOutClose(out);
    Report(state, us);
    std::sort(beyond.begin(), beyond.end());
    if (!beyond.empty()) {
        state.counters["beyond_cycle_median_us"] = beyond[beyond.size() / 2];
        state.counters["beyond_cycle_p99_us"] = beyond[beyond.size() * 99 / 100];
    }
}
BENCHMARK(BM_SendToSink)->Iterations(500)->Unit(benchmark::kMicrosecond);

// The cost of the call itself, with the queue kept from filling.
void BM_ShortMsgCall(benchmark::State& state) {
    yav::test::PeerClient sink;
    if (!sink.Open("bench-calls", {}, {"in"})) return state.SkipWithError("no sink");
    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        return state.SkipWithError("cannot open the output");
    }
    int64_t refused = 0;
    for (auto _ : state) {
        if (midiOutShortMsg(out, 0x00403C90) != MMSYSERR_NOERROR) {
            ++refused;
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
            sink.Receive(0, 0, std::chrono::milliseconds(0));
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
