// SPDX-License-Identifier: MIT
// One SoundFont device played by one FluidSynth synthesizer: the device's
// files at their starting banks, the first listed on top where they overlap.
//
// Threads: Create and the destructor run on the main thread, or on the font
// watcher's (font_watch.h), while no other thread uses the synthesizer.
// Render runs on one audio thread at a time (JACK's process thread or a
// render worker, one cycle after another); Silent and Silence on any. Apply
// and the other calls run on one thread at a time, which the caller makes
// sure of: FluidSynth's thread-safe API is off, because its mutex is held
// while a program change reads samples from disk and a note-on on the audio
// thread would wait for it. FluidSynth hands what the API does to its
// renderer through a lock-free queue, so Render runs beside any one caller
// of the API. Render takes no lock; its one allocation is libgomp's, which
// allocates and frees a team for the OpenMP region FluidSynth enters every
// block (so in FluidSynth's own audio drivers too).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device_file.h"
#include "font_files.h"

// FluidSynth's own types, named as its headers name them, so that this
// header does not pull in the whole of FluidSynth.
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_voice_t fluid_voice_t;

namespace yav::sfsynth {

// Routes FluidSynth's messages: errors to standard error (warnings too when
// `verbose`), none from the audio thread, and while a device is being built,
// into its reason for failing instead.
void RouteFluidSynthMessages(bool verbose);
// Marks the calling thread as an audio thread, whose messages are dropped.
void MarkAudioThread();

// Why the device file's entry cannot be played whatever its files hold;
// empty when it may be.
std::string Unservable(const sfman::DeviceEntry& device);

class DeviceSynth {
public:
    // The synthesizer for the device at this sample rate, or null with the
    // reason in `why`.
    // `gain` is FluidSynth's synth.gain.
    static std::unique_ptr<DeviceSynth> Create(const sfman::DeviceEntry& device, double rate,
                                               std::string& why, double gain = kDefaultGain);
    static constexpr double kDefaultGain = 0.8;
    static constexpr double kMaxGain = 10.0;  // FluidSynth's own bound

    // Whether the message may read from disk or take long: a program change
    // (samples load as presets are chosen), a system exclusive message or a
    // reset (both may choose presets). With `verbose`, bank selects too,
    // since saying what they did takes text. The rest (notes, controllers,
    // pitch bend, pressure) are quick, and take no lock and allocate nothing
    // once no voice of a preset given up sounds (OldVoicesSound).
    static bool IsSlow(const uint8_t* bytes, size_t size, bool verbose);
    // After slow work: whether a voice that was sounding when a preset was
    // last given up still sounds. Its samples may be freed when it ends,
    // which must then happen on a thread that may free (this one).
    bool OldVoicesSound();
    ~DeviceSynth();
    DeviceSynth(const DeviceSynth&) = delete;
    DeviceSynth& operator=(const DeviceSynth&) = delete;

    // Plays one complete MIDI message. For a bank select or program change,
    // `log` (when given) receives what the channel now plays. Nothing once
    // silent.
    void Apply(const uint8_t* bytes, size_t size, std::string* log);
    // Silence once silent, so that no note plays samples that never loaded.
    void Render(uint32_t frames, float* left, float* right);

    // Silent from the first file that FluidSynth could not read again (see
    // font_files.h), or once Silence was called (from any thread).
    bool Silent() const { return silent_.load(std::memory_order_relaxed); }
    void Silence() { silent_.store(true, std::memory_order_relaxed); }
    // The files as they were when the synthesizer was built, and the first
    // one that failed since ("<path>: <reason>"; empty while none did).
    const FontSet& Files() const { return files_; }
    // Slow work, taking the place of `before` (whose API is the caller's):
    // each channel's bank, preset, controllers and pitch bend as there, and
    // as the messages `before` was sent while silent set them.
    void TakeChannelsFrom(DeviceSynth& before);

    // Whether samples are read only when a preset that needs them is chosen.
    bool LoadsSamplesOnDemand() const { return on_demand_; }
    // The preset that `channel` (0-based) plays, as "bank B preset P \"name\"".
    std::string Playing(int channel);
    fluid_synth_t* Synth() const { return fluid_; }

private:
    DeviceSynth() = default;
    void Play(const uint8_t* bytes, size_t size, std::string* log);
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* fluid_ = nullptr;
    bool on_demand_ = false;
    FontSet files_;
    std::atomic<bool> silent_{false};
    // What the messages sent while silent chose, for the synthesizer that
    // takes over: per channel, each controller's value, the program and the
    // pitch bend; -1 where none came. Written by the API's caller.
    static constexpr int kChannels = 16;
    int8_t late_controllers_[kChannels][128];
    int8_t late_programs_[kChannels];
    int16_t late_bends_[kChannels];
    void Remember(const uint8_t* bytes, size_t size);
    long long oldest_kept_ = -1;  // voices up to this id were sounding when a preset was given up
    std::unique_ptr<fluid_voice_t*[]> voices_;
    int polyphony_ = 0;
};

}  // namespace yav::sfsynth
