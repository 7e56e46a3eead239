// SPDX-License-Identifier: MIT
// StartPlaying of the main form with our manager library on a real
// SoundFont: the 16,384 preset-name queries and the filling of the preset
// list, on Qt's offscreen platform. MIDI ports come from the simulated
// platform with no devices, so only the SoundFont side is measured.
//
// Usage: bench_mainform [benchmark options] [file.sf2]  (default: FluidR3_GM.sf2)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "YAV_SFManager.h"
#include "mainform.h"
#include "yav/forms.h"

namespace fs = std::filesystem;

namespace {

std::string g_file = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// The whole of Start: open, 16,384 queries, the list filled, the timer started.
void BM_StartPlaying(benchmark::State& state) {
    auto* form = yav::forms::Application->CreateForm<TForm1>();
    form->Show();
    if (form->ComboBox3->Items().Count() == 0) {
        state.SkipWithError("our manager library serves no device (is libsfman32.so built?)");
        yav::forms::Application->FreeForm(form);
        return;
    }
    for (auto _ : state) {
        form->Button1Click(form->Button1);
        state.PauseTiming();
        state.counters["presets"] = form->ListBox1->Items().Count();
        form->Button2Click(form->Button2);
        yav::forms::Application->ProcessMessages();
        state.ResumeTiming();
    }
    state.counters["queries"] = 128 * 128;
    yav::forms::Application->FreeForm(form);
}
BENCHMARK(BM_StartPlaying)->Unit(benchmark::kMillisecond);

// Start until the list has been laid out and drawn.
void BM_StartPlayingAndDraw(benchmark::State& state) {
    auto* form = yav::forms::Application->CreateForm<TForm1>();
    form->Show();
    for (auto _ : state) {
        form->Button1Click(form->Button1);
        yav::forms::Application->ProcessMessages();
        state.PauseTiming();
        form->Button2Click(form->Button2);
        yav::forms::Application->ProcessMessages();
        state.ResumeTiming();
    }
    yav::forms::Application->FreeForm(form);
}
BENCHMARK(BM_StartPlayingAndDraw)->Unit(benchmark::kMillisecond);

// The two parts apart: the queries through the toolkit alone...
void BM_PresetQueries(benchmark::State& state) {
    TYAV_SFManager manager;
    manager.OpenDevice(0);
    std::string name;
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (int32_t bank = 0; bank <= 127; ++bank)
            for (int32_t preset = 0; preset <= 127; ++preset)
                if (manager.GetPresetName(bank, preset, name) == YAV_OK) ++found;
        benchmark::DoNotOptimize(found);
    }
    state.counters["presets"] = found;
}
BENCHMARK(BM_PresetQueries)->Unit(benchmark::kMillisecond);

// ...and the list filled with that many items.
void BM_FillList(benchmark::State& state) {
    auto* form = yav::forms::Application->CreateForm<TForm1>();
    form->Show();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        form->ListBox1->Items().Clear();
        for (int i = 0; i < n; ++i) {
            form->ListBox1->Items().Add(PresetItemText(i / 128, i % 128, "Yamaha Grand Piano"));
            form->ListBox1->SetItemIndex(0);
        }
    }
    yav::forms::Application->FreeForm(form);
}
BENCHMARK(BM_FillList)->Arg(189)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) g_file = argv[1];
    if (!fs::exists(g_file)) {
        std::fprintf(stderr, "bench_mainform: %s not found\n", g_file.c_str());
        return 1;
    }
    // One device of our manager holding the file, from a configuration folder
    // of the benchmark's own.
    char pattern[] = "/tmp/yav-bench-gui-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path config = pattern;
    fs::create_directories(config / "yav");
    std::ofstream(config / "yav" / "sfman32.conf")
        << "device Bench\nsoundfont 0 " << g_file << "\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("SoundFont: %s\n", g_file.c_str());

    int qtArgc = 1;
    char name[] = "bench_mainform";
    char* qtArgv[] = {name, nullptr};
    int rc = 0;
    {
        yav::forms::TApplication application(qtArgc, qtArgv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    fs::remove_all(config, ec);
    return rc;
}
