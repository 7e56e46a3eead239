// SPDX-License-Identifier: MIT
#include "device_synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace yav::sfsynth {
namespace {

// Atomic because the messages may come on other threads than the one that sets it.
std::atomic<bool> Verbose{false};
// One flag per thread, set by MarkAudioThread and not cleared again here.
thread_local bool OnAudioThread = false;
// Per thread, so that one thread's capture does not swallow what another thread has to say.
thread_local std::string* Capture = nullptr;  // the first error while a device is built

// FluidSynth numbers its levels from the most severe up, so "<= FLUID_ERR" means an error or
// worse. The audio thread returns at once, since writing to stderr could block it. While a capture
// is active nothing is printed: the first error is kept, and warnings and later errors are
// dropped.
void OnMessage(int level, const char* message, void*) {
    if (OnAudioThread || message == nullptr) return;
    if (Capture != nullptr) {
        if (level <= FLUID_ERR && Capture->empty()) *Capture = message;
        return;
    }
    if (level <= FLUID_ERR || (level == FLUID_WARN && Verbose.load()))
        std::fprintf(stderr, "yav_sfsynth: fluidsynth: %s\n", sfman::Printable(message).c_str());
}

// Directs this thread's errors into a string for the length of a scope. The string must outlive
// the object, and captures must not nest: the end of an inner one would switch off the outer one
// as well.
struct Capturing {
    explicit Capturing(std::string& into) { Capture = &into; }
    ~Capturing() { Capture = nullptr; }
};

bool IsData(uint8_t b) { return b < 0x80; }

}  // namespace

// Levels less severe than a warning get no function at all, so FluidSynth drops them. Warnings
// still reach OnMessage, which decides by Verbose at the time they come.
void RouteFluidSynthMessages(bool verbose) {
    Verbose.store(verbose);
    for (int level = 0; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, level <= FLUID_WARN ? OnMessage : nullptr, nullptr);
}

void MarkAudioThread() { OnAudioThread = true; }

// An empty answer means the device can be played. A problem found in the device file is told
// before the lack of files.
std::string Unservable(const sfman::DeviceEntry& device) {
    if (!device.Problem.empty()) return device.Problem;
    if (device.Files.empty()) return "it names no SoundFont";
    return {};
}

// Returns null with the reason in why, or a device ready to play. Each early return destroys the
// half-built object, and the destructor deletes only what was already created.
std::unique_ptr<DeviceSynth> DeviceSynth::Create(const sfman::DeviceEntry& device, double rate,
                                                 std::string& why, double gain) {
    why = Unservable(device);
    if (!why.empty()) return nullptr;
    std::unique_ptr<DeviceSynth> d(new DeviceSynth);
    // Filling every byte with 0xFF makes each signed entry -1, the mark for "nothing came". Real
    // values are 0 to 127, or 0 to 16383 for bends, so they cannot be taken for it.
    std::memset(d->late_controllers_, -1, sizeof d->late_controllers_);
    std::memset(d->late_programs_, -1, sizeof d->late_programs_);
    std::fill(std::begin(d->late_bends_), std::end(d->late_bends_), int16_t{-1});
    std::string error;
    Capturing capture(error);
    d->settings_ = new_fluid_settings();
    if (d->settings_ == nullptr) {
        why = "FluidSynth could not start";
        return nullptr;
    }
    // Settings go in before new_fluid_synth, which takes its sample rate and sizes from them.
    if (fluid_settings_setnum(d->settings_, "synth.sample-rate", rate) != FLUID_OK) {
        why = "FluidSynth cannot play at the JACK server's rate of " + std::to_string(rate) + " Hz";
        return nullptr;
    }
    // The host calls the API from one thread at a time (see the header): no
    // mutex for the audio thread to wait on.
    fluid_settings_setint(d->settings_, "synth.threadsafe-api", 0);
    if (fluid_settings_setnum(d->settings_, "synth.gain", gain) != FLUID_OK) {
        why = "FluidSynth refuses the gain " + std::to_string(gain);
        return nullptr;
    }
    // One renderer thread, the audio thread: no helper threads to wait for.
    fluid_settings_setint(d->settings_, "synth.cpu-cores", 1);
    // A FluidSynth without this setting refuses it; Play then has no need to note which voices
    // were sounding.
    d->on_demand_ =
        fluid_settings_setint(d->settings_, "synth.dynamic-sample-loading", 1) == FLUID_OK;
    d->fluid_ = new_fluid_synth(d->settings_);
    if (d->fluid_ == nullptr) {
        why = "FluidSynth could not start" + (error.empty() ? "" : ": " + error);
        return nullptr;
    }
    fluid_sfloader_t* loader = new_fluid_defsfloader(d->settings_);
    if (loader == nullptr) {
        why = "FluidSynth could not start";
        return nullptr;
    }
    ReadFilesThroughUs(loader);
    fluid_synth_add_sfloader(d->fluid_, loader);  // tried before FluidSynth's own

    // FluidSynth looks for a preset in the file loaded last first, so the
    // first listed file goes in last and wins where files overlap.
    FontSet::Reading reading(d->files_);
    // With files A and B listed, B is loaded first and A last, so a preset that both hold comes
    // from A.
    for (auto file = device.Files.rbegin(); file != device.Files.rend(); ++file) {
        if (!d->files_.Add(file->Path, why)) {
            why = file->Path + ": " + why;
            return nullptr;
        }
        // Emptied for each file, so that a failure is not explained by an error from an earlier
        // one.
        error.clear();
        // The 0 leaves the channels' presets alone; one reset after the loop assigns them, when
        // all files and bank offsets are known.
        const int id = fluid_synth_sfload(d->fluid_, file->Path.c_str(), 0);
        if (id == FLUID_FAILED) {
            // A failure noted by our own file reading is the cause, so it goes before FluidSynth's
            // text, which tells only the consequence.
            why = d->files_.Failure();
            if (why.empty())
                why = file->Path + ": " + (error.empty() ? "FluidSynth cannot read it" : error);
            return nullptr;
        }
        // With a StartBank of 8, the file's bank 0 answers as bank 8.
        fluid_synth_set_bank_offset(d->fluid_, id, file->StartBank);
    }
    // Every channel to its starting preset, once all files are in place.
    fluid_synth_program_reset(d->fluid_);
    // A file that changed while it was read.
    if (d->files_.Failed()) {
        why = d->files_.Failure();
        return nullptr;
    }
    // FluidSynth ends the voice list with a null only where room is left. One slot more than the
    // polyphony keeps room for it, and allocating here spares the later calls from doing so.
    d->polyphony_ = fluid_synth_get_polyphony(d->fluid_);
    d->voices_.reset(new fluid_voice_t*[static_cast<size_t>(d->polyphony_) + 1]);
    return d;
}

// The synth goes first because it still uses the settings while it is being deleted. Either may be
// null after a failed Create.
DeviceSynth::~DeviceSynth() {
    if (fluid_ != nullptr) delete_fluid_synth(fluid_);
    if (settings_ != nullptr) delete_fluid_settings(settings_);
}

// The bank shown includes the file's offset, so it is the number a player would select: the file's
// bank 0 under a StartBank of 8 reads "bank 8".
std::string DeviceSynth::Playing(int channel) {
    fluid_preset_t* preset = fluid_synth_get_channel_preset(fluid_, channel);
    if (preset == nullptr) return "no preset";
    const int font = fluid_sfont_get_id(fluid_preset_get_sfont(preset));
    const int bank = fluid_preset_get_banknum(preset) + fluid_synth_get_bank_offset(fluid_, font);
    const char* name = fluid_preset_get_name(preset);
    return "bank " + std::to_string(bank) + " preset " +
           std::to_string(fluid_preset_get_num(preset)) + " \"" + (name ? name : "") + "\"";
}

// System exclusive, reset and program change may give channels new presets, and so read samples
// from files. With verbose, the two bank select controllers, 0 and 32, count as well.
bool DeviceSynth::IsSlow(const uint8_t* bytes, size_t size, bool verbose) {
    if (size == 0) return false;
    const uint8_t status = bytes[0];
    if (status == 0xF0 || status == 0xFF || (status & 0xF0) == 0xC0) return true;
    return verbose && (status & 0xF0) == 0xB0 && size == 3 && (bytes[1] == 0 || bytes[1] == 32);
}

// Tells whether any voice from before the last slow message still sounds. If voices 4, 7 and 9
// sounded then, oldest_kept_ is 9: a remaining voice 7 gives true, while a new voice 10 alone
// gives false.
bool DeviceSynth::OldVoicesSound() {
    if (oldest_kept_ < 0) return false;
    // Ended voices are put away (their samples freed) here, first.
    fluid_synth_get_voicelist(fluid_, voices_.get(), polyphony_ + 1, -1);
    for (int i = 0; i <= polyphony_ && voices_[static_cast<size_t>(i)] != nullptr; ++i)
        if (static_cast<long long>(fluid_voice_get_id(voices_[static_cast<size_t>(i)])) <=
            oldest_kept_)
            return true;
    // None is left, so later calls return at once until Play notes voices again.
    oldest_kept_ = -1;
    return false;
}

// Keeps the latest controller values, program and bend of each channel for TakeChannelsFrom to
// replay. Notes, pressure and system messages are dropped. The caller makes sure that size is not
// 0.
void DeviceSynth::Remember(const uint8_t* bytes, size_t size) {
    const int kind = bytes[0] & 0xF0, channel = bytes[0] & 0x0F;
    if (kind == 0xB0 && size == 3 && IsData(bytes[1]) && IsData(bytes[2]))
        late_controllers_[channel][bytes[1]] = static_cast<int8_t>(bytes[2]);
    else if (kind == 0xC0 && size == 2 && IsData(bytes[1]))
        late_programs_[channel] = static_cast<int8_t>(bytes[1]);
    else if (kind == 0xE0 && size == 3 && IsData(bytes[1]) && IsData(bytes[2]))
        late_bends_[channel] = static_cast<int16_t>(bytes[1] | bytes[2] << 7);
}

// A silent device only remembers. Quick messages go straight to Play, and only the slow ones pay
// for the file reading and the capture around it.
void DeviceSynth::Apply(const uint8_t* bytes, size_t size, std::string* log) {
    if (size == 0) return;
    if (Silent()) {
        Remember(bytes, size);
        return;
    }
    const bool slow = IsSlow(bytes, size, false);
    if (!slow) {
        Play(bytes, size, log);
        return;
    }
    // Samples may load from the files: FluidSynth's complaint about a file
    // that no longer reads is ours to tell, once (see Silent).
    FontSet::Reading reading(files_);
    std::string error;
    {
        // The inner scope ends the capture before the error is passed on; with it still active,
        // OnMessage would store the text instead of printing it.
        Capturing capture(error);
        Play(bytes, size, log);
    }
    if (files_.Failed())
        silent_.store(true, std::memory_order_relaxed);
    else if (!error.empty())
        OnMessage(FLUID_ERR, error.c_str(), nullptr);
}

void DeviceSynth::Play(const uint8_t* bytes, size_t size, std::string* log) {
    const uint8_t status = bytes[0];
    if (on_demand_ && IsSlow(bytes, size, false)) {
        // The voices sounding now may outlive the presets this gives up.
        fluid_synth_get_voicelist(fluid_, voices_.get(), polyphony_ + 1, -1);
        // Done before the message takes effect, so that notes started later have higher ids than
        // the one kept. The maximum also covers voices noted by an earlier slow message.
        for (int i = 0; i <= polyphony_ && voices_[static_cast<size_t>(i)] != nullptr; ++i)
            oldest_kept_ = std::max(
                oldest_kept_,
                static_cast<long long>(fluid_voice_get_id(voices_[static_cast<size_t>(i)])));
    }
    if (status == 0xF0) {
        // FluidSynth wants the content without the F0 and F7 around it: F0 7E 7F 09 01 F7 passes
        // the four bytes from 7E to 01. A message without its closing F7 is ignored.
        if (size >= 2 && bytes[size - 1] == 0xF7)
            fluid_synth_sysex(fluid_, reinterpret_cast<const char*>(bytes + 1),
                              static_cast<int>(size - 2), nullptr, nullptr, nullptr, 0);
        return;
    }
    if (status == 0xFF) {
        // Only a lone FF is a reset; in MIDI files the same byte begins a longer meta event, which
        // does nothing here.
        if (size == 1) fluid_synth_system_reset(fluid_);
        return;
    }
    // Data without a status byte, and the system messages F1 to FE, end here.
    if (status < 0x80 || status > 0xEF) return;
    const int kind = status & 0xF0;
    const int channel = status & 0x0F;
    const size_t length = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    // The size is compared first, so bytes[1] and bytes[2] are read only when they exist.
    if (size != length || !IsData(bytes[1]) || (length == 3 && !IsData(bytes[2]))) return;
    const int d1 = bytes[1];
    const int d2 = length == 3 ? bytes[2] : 0;
    switch (kind) {
        case 0x80:
            fluid_synth_noteoff(fluid_, channel, d1);
            break;
        case 0x90:
            // MIDI lets a note-on with velocity 0 stand for a note-off.
            if (d2 == 0)
                fluid_synth_noteoff(fluid_, channel, d1);
            else
                fluid_synth_noteon(fluid_, channel, d1, d2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(fluid_, channel, d1, d2);
            break;
        case 0xB0:
            fluid_synth_cc(fluid_, channel, d1, d2);
            // A bank select alone leaves the current preset in place, so the log tells both the
            // bank chosen for later and what plays now.
            if (d1 == 0 && log != nullptr) {
                int font = 0, bank = 0, program = 0;
                fluid_synth_get_program(fluid_, channel, &font, &bank, &program);
                *log = "bank select " + std::to_string(d2) + ": bank " + std::to_string(bank) +
                       " from the next program change; now " + Playing(channel);
            }
            break;
        case 0xC0:
            fluid_synth_program_change(fluid_, channel, d1);
            if (log != nullptr)
                *log = "program change " + std::to_string(d1) + ": " + Playing(channel);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(fluid_, channel, d1);
            break;
        case 0xE0:
            // Fourteen bits, low seven first: 00 40 gives 0 | 64 << 7 = 8192, the centre.
            fluid_synth_pitch_bend(fluid_, channel, d1 | d2 << 7);
            break;
    }
}

void DeviceSynth::Render(uint32_t frames, float* left, float* right) {
    // The buffers are filled even when silent; otherwise they would keep whatever they held
    // before.
    if (Silent()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    fluid_synth_write_float(fluid_, static_cast<int>(frames), left, 0, 1, right, 0, 1);
}

// Brings this device's channels to where those of `before` stand, first from its synth and then
// from what it remembered while silent. Sounding notes are not carried over.
void DeviceSynth::TakeChannelsFrom(DeviceSynth& before) {
    // What a player sets and expects kept: modulation, volume, pan,
    // expression, the pedals, the sound controllers, reverb and chorus.
    static const int kControllers[] = {1,  7,  10, 11, 64, 65, 66, 67, 68, 71,
                                       72, 73, 74, 75, 76, 77, 78, 91, 93};
    FontSet::Reading reading(files_);
    std::string error;
    {
        Capturing capture(error);
        // The smaller count keeps each channel number valid in both synths.
        const int channels = std::min(fluid_synth_count_midi_channels(fluid_),
                                      fluid_synth_count_midi_channels(before.fluid_));
        for (int channel = 0; channel < channels; ++channel) {
            int font = 0, bank = 0, program = 0, value = 0;
            if (fluid_synth_get_program(before.fluid_, channel, &font, &bank, &program) ==
                FLUID_OK) {
                // The bank goes first, since the program change looks up its preset in the bank
                // selected at that moment.
                fluid_synth_bank_select(fluid_, channel, bank);
                fluid_synth_program_change(fluid_, channel, program);
            }
            for (int controller : kControllers)
                if (fluid_synth_get_cc(before.fluid_, channel, controller, &value) == FLUID_OK)
                    fluid_synth_cc(fluid_, channel, controller, value);
            if (fluid_synth_get_pitch_wheel_sens(before.fluid_, channel, &value) == FLUID_OK)
                fluid_synth_pitch_wheel_sens(fluid_, channel, value);
            if (fluid_synth_get_pitch_bend(before.fluid_, channel, &value) == FLUID_OK)
                fluid_synth_pitch_bend(fluid_, channel, value);
            // The remembered values exist for kChannels channels only, while a synth may have
            // more.
            if (channel >= kChannels) continue;
            // Then what came while `before` was silent, in the order that
            // gives each its meaning: bank selects before the program.
            for (int controller : {0, 32})
                if (const int v = before.late_controllers_[channel][controller]; v >= 0)
                    fluid_synth_cc(fluid_, channel, controller, v);
            // These override what was copied above: a volume of 100 copied from the synth ends as
            // 80 if 80 came during the silence. A -1 leaves the copied value.
            for (int controller : kControllers)
                if (const int v = before.late_controllers_[channel][controller]; v >= 0)
                    fluid_synth_cc(fluid_, channel, controller, v);
            if (const int v = before.late_programs_[channel]; v >= 0)
                fluid_synth_program_change(fluid_, channel, v);
            if (const int v = before.late_bends_[channel]; v >= 0)
                fluid_synth_pitch_bend(fluid_, channel, v);
        }
    }
    // The program changes above may have read samples, so a failed file silences this device just
    // as it does in Apply.
    if (files_.Failed()) silent_.store(true, std::memory_order_relaxed);
}

}  // namespace yav::sfsynth
