// SPDX-License-Identifier: MIT
// GetPresetName for all 16,384 bank and preset pairs. The direct table call
// through the same fake is the baseline: the difference is the binding's own
// cost per call (buffers, records, the name handed back).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "YAV_SFManager.h"
#include "fake_sfman.h"

namespace {

constexpr int kPairs = 128 * 128;

void Prepare(fake_sfman::TextAddress where) {
    fake_sfman::Reset();
    fake_sfman::SetLogging(false);
    fake_sfman::SetDeviceNames({"Bench"});
    for (int b = 0; b < 128; ++b)
        for (int p = 0; p < 128; ++p)
            fake_sfman::SetPreset(0, static_cast<uint16_t>(b), static_cast<uint16_t>(p),
                                  "Preset " + std::to_string(b) + ":" + std::to_string(p));
    fake_sfman::SetTextAddress(where);
    fake_sfman::SetThirdField(2);
}

void PerCall(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kPairs);
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPairs,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetPresetName(benchmark::State& state) {
    Prepare(static_cast<fake_sfman::TextAddress>(state.range(0)));
    TYAV_SFManager m;
    if (m.OpenDevice(0) != YAV_OK) state.SkipWithError("fake manager not bound");
    std::string name;
    for (auto _ : state) {
        for (int b = 0; b < 128; ++b)
            for (int p = 0; p < 128; ++p) {
                benchmark::DoNotOptimize(m.GetPresetName(b, p, name));
                benchmark::DoNotOptimize(name.data());
            }
    }
    PerCall(state);
}

// The least a caller must do for the same answers: one call through the
// table, and the name copied out.
void BM_TableCallBaseline(benchmark::State& state) {
    Prepare(static_cast<fake_sfman::TextAddress>(state.range(0)));
    TYAV_SFManager m;
    if (m.Api == nullptr) state.SkipWithError("fake manager not bound");
    std::string name;
    for (auto _ : state) {
        for (int b = 0; b < 128; ++b)
            for (int p = 0; p < 128; ++p) {
                char text[SF_NAME_BUFFER_SIZE];
                text[0] = 0;
                TSFLocation loc{static_cast<uint16_t>(b), static_cast<uint16_t>(p)};
                TSFNameBuffer buf{SF_NAME_CAPACITY, text, 0, 0};
                benchmark::DoNotOptimize(m.Api->SfGetPresetName(0, &loc, &buf));
                name.assign(buf.Text, strnlen(buf.Text, SF_NAME_CAPACITY));
                benchmark::DoNotOptimize(name.data());
            }
    }
    PerCall(state);
}

const int kCaller = static_cast<int>(fake_sfman::TextAddress::Caller);
const int kOwn = static_cast<int>(fake_sfman::TextAddress::Own);

BENCHMARK(BM_GetPresetName)->Arg(kCaller)->Arg(kOwn)->ArgName("own_buffer");
BENCHMARK(BM_TableCallBaseline)->Arg(kCaller)->Arg(kOwn)->ArgName("own_buffer");

}  // namespace

BENCHMARK_MAIN();
