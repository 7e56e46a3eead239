// One SoundFont device played by one FluidSynth synthesizer: the device's
// files at their starting banks, the first listed on top where they overlap.
//
// Threads: Create and the destructor run on the main thread while no other
// thread uses the synthesizer; Apply runs on one ordinary thread (the MIDI
// thread); Render runs on the audio thread only. FluidSynth serialises its
// own API calls and hands their effects to its renderer through lock-free
// queues, so Render never waits for Apply, and Render alone never locks or
// allocates (its OpenMP runtime sets itself up once, on the first block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device_file.h"

// FluidSynth's own types, named as its headers name them, so that this
// header does not pull in the whole of FluidSynth.
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace yav::sfsynth {

// Routes FluidSynth's messages: errors to standard error (warnings too when
// `verbose`), none from the audio thread, and while a device is being built,
// into its reason for failing instead.
void RouteFluidSynthMessages(bool verbose);
// Marks the calling thread as the audio thread, whose messages are dropped.
void MarkAudioThread();

// Why the device file's entry cannot be played whatever its files hold;
// empty when it may be.
std::string Unservable(const sfman::DeviceEntry& device);

class DeviceSynth {
public:
    // The synthesizer for the device at this sample rate, or null with the
    // reason in `why`.
    static std::unique_ptr<DeviceSynth> Create(const sfman::DeviceEntry& device, double rate,
                                               std::string& why);
    ~DeviceSynth();
    DeviceSynth(const DeviceSynth&) = delete;
    DeviceSynth& operator=(const DeviceSynth&) = delete;

    // Plays one complete MIDI message. For a bank select or program change,
    // `log` (when given) receives what the channel now plays.
    void Apply(const uint8_t* bytes, size_t size, std::string* log);
    void Render(uint32_t frames, float* left, float* right);

    // Whether samples are read only when a preset that needs them is chosen.
    bool LoadsSamplesOnDemand() const { return OnDemand; }
    // The preset that `channel` (0-based) plays, as "bank B preset P \"name\"".
    std::string Playing(int channel);
    fluid_synth_t* Synth() const { return Fluid; }

private:
    DeviceSynth() = default;
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Fluid = nullptr;
    bool OnDemand = false;
};

}  // namespace yav::sfsynth
