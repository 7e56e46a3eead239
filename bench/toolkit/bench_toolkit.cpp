// SPDX-License-Identifier: MIT
// How fast received messages reach a handler, and what listing and lookup
// cost with many devices. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "sim.h"

namespace sim = yav::sim;

// Counts allocations, to report what each message costs in them.
static std::atomic<long> g_allocs{0};
void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class Sink : public TYAV_MIDIInput {
public:
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override { sum += Msg->Data1; }
    uint64_t sum = 0;
};

// The platform's callback straight into a derived handler: the toolkit's
// own cost per message (unpacking, one message object, one virtual call).
void BM_CallbackToOnMessage(benchmark::State& state) {
    Sink port;
    const auto instance = reinterpret_cast<DWORD_PTR>(&port.Receiver);
    DWORD_PTR word = 0x00403C90;
    const long before = g_allocs.load();
    for (auto _ : state) {
        MidiInCallback(nullptr, MIM_DATA, instance, word, 1);
        word ^= 0x100;
    }
    benchmark::DoNotOptimize(port.sum);
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_msg"] =
        static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CallbackToOnMessage);

void AddDevices(int n) {
    sim::Reset();
    for (int i = 0; i < n; ++i) sim::AddOutput("Device " + std::to_string(i));
}

void BM_GetDeviceList(benchmark::State& state) {
    AddDevices(static_cast<int>(state.range(0)));
    TYAV_MIDIOutput port;
    StringArray list;
    for (auto _ : state) {
        port.GetDeviceList(list, true);
        benchmark::DoNotOptimize(list.data());
        sim::ClearLog();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetDeviceList)->Arg(1000);

void BM_FindDevice(benchmark::State& state) {
    AddDevices(static_cast<int>(state.range(0)));
    TYAV_MIDIOutput port;
    int32_t index = 0;
    const std::string wanted = "Device " + std::to_string(state.range(0) / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(port.FindDevice(wanted, index));
        sim::ClearLog();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindDevice)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
