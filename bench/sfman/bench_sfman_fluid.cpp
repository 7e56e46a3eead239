// FluidSynth's side of bench_sfman, as its library: load a SoundFont and list
// its presets. Synthesizer set-up comes before the clock starts. Prints the
// seconds taken and the number of presets.
#include <fluidsynth.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* file = argv[1];
    for (int level = 0; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_synth_t* synth = new_fluid_synth(settings);
    const auto start = Clock::now();
    const int id = fluid_synth_sfload(synth, file, 0);
    fluid_sfont_t* font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(synth, id);
    if (font == nullptr) return 1;
    std::vector<std::string> names;
    fluid_sfont_iteration_start(font);
    while (fluid_preset_t* p = fluid_sfont_iteration_next(font)) {
        names.push_back(std::to_string(fluid_preset_get_banknum(p)) + "-" +
                        std::to_string(fluid_preset_get_num(p)) + " " + fluid_preset_get_name(p));
    }
    const auto end = Clock::now();
    std::printf("%.9f %zu\n", std::chrono::duration<double>(end - start).count(), names.size());
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return 0;
}
