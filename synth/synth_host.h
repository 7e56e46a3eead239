// SPDX-License-Identifier: MIT
// The JACK client that plays the SoundFont devices: per device a MIDI input
// port named after it and a pair of audio outputs ("<name> left" and
// "<name> right").
//
// Threads:
// - JACK's process thread (real time) plays each cycle's quick channel
//   messages (notes, controllers, pitch bend, pressure) into the device's
//   synthesizer before rendering, each at its own block: it renders the
//   cycle in pieces split where the messages' blocks begin. FluidSynth
//   renders in blocks of 64 frames and every message of a cycle is in hand
//   at its start, so a message takes effect from the start of the block
//   that holds its frame: up to 63 frames early, never late (at 64 frames a
//   period, at the cycle's start).
// - With more than one device, render workers (real time, at the process
//   thread's priority, started before activation) take devices beside the
//   process thread within the cycle (RenderPool), which waits for them: the
//   cycle lasts as long as its busiest device. A device is played by one
//   thread a cycle, the cycles of a device one after another; everything
//   above holds on each of them. With one device the process thread plays
//   it alone.
// - Work that may read from disk or take long (DeviceSynth::IsSlow) goes to
//   the MIDI thread, which runs real time a step below JACK's process thread
//   on a real-time server. From such a message on, the device's cycle hands
//   that device's messages to the MIDI thread in order, until the MIDI
//   thread has played all of them and gives the synthesizer back; a program
//   change and the note after it so play the note with the new preset. Only
//   one of the two threads calls a synthesizer's API at a time (the hand-off
//   is an acquire/release pair of counters), so no rendering thread waits
//   for the other, and none allocates.
// - The main thread builds everything before activation and takes it down
//   after deactivation; the set of devices never changes in between.
// - A device's synthesizer may be replaced while it plays (its files
//   changed: font_watch.h). The process thread sees a new offer in the
//   device's slot (synth_slot.h) at the start of the device's part of a
//   cycle and queues a record that hands the device to the MIDI thread, as
//   a slow message does; the MIDI thread adopts the new synthesizer there,
//   in order with the device's messages. The process thread renders through
//   the slot, and counts the cycles it has ended, so that the synthesizer
//   replaced is deleted (by the watcher) only once no cycle renders it.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_synth.h"
#include "render_pool.h"
#include "spsc_ring.h"
#include "synth_slot.h"

namespace yav::sfsynth {

// One MIDI message as JACK delivered it. Longer system exclusive messages
// are dropped (none that FluidSynth acts on needs more).
struct MidiRecord {
    uint16_t Size = 0;
    uint8_t Bytes[62] = {};
    // A record of this size is no message: it asks the MIDI thread to adopt
    // the synthesizer on offer in the device's slot.
    static constexpr uint16_t kAdopt = 0xFFFF;
};

// Renders one synthesizer's cycle in pieces, so that a message applied
// between two pieces takes effect from the start of the 64-frame block that
// holds the message's frame, or, when that block began in an earlier cycle
// (periods under 64 frames), from the next. FluidSynth renders whole blocks
// on from the first frame it rendered: `phase` is how far into a block the
// cycle starts, and moves on with the cycle.
class CycleRender {
public:
    static constexpr uint32_t kBlock = 64;  // FluidSynth's FLUID_BUFSIZE
    CycleRender(DeviceSynth& synth, uint32_t frames, float* left, float* right, uint32_t& phase)
        : synth_(synth), frames_(frames), left_(left), right_(right), phase_(phase) {}
    // Renders up to the start of the block that holds `frame`.
    void To(uint32_t frame);
    // Renders the rest of the cycle.
    void Finish();

private:
    DeviceSynth& synth_;
    uint32_t frames_;
    float* left_;
    float* right_;
    uint32_t& phase_;
    uint32_t rendered_ = 0;
};

class SynthHost {
public:
    SynthHost() = default;
    SynthHost(const SynthHost&) = delete;
    SynthHost& operator=(const SynthHost&) = delete;
    ~SynthHost() { Stop(); }

    // Opens the JACK client (never starting a server) as `name`.
    bool Open(const std::string& name, std::string& why);
    double SampleRate() const;
    std::string ClientName() const;

    // Registers the device's ports. Only before Start.
    bool AddDevice(const std::string& name, std::unique_ptr<DeviceSynth> synth, std::string& why);
    size_t DeviceCount() const { return devices_.size(); }
    // The device's name and synthesizer slot, in the order they were added.
    const std::string& DeviceName(size_t i) const { return devices_[i]->Name; }
    SynthSlot& Slot(size_t i) { return devices_[i]->Synth; }
    // How many process cycles have ended.
    const std::atomic<uint64_t>& Cycles() const { return cycles_; }

    // Activates the client, and joins each device's outputs to the system's
    // playback ports when `connect`. With `verbose`, the MIDI thread writes
    // each bank select and program change to standard error.
    bool Start(bool connect, bool verbose, std::string& why);
    // Deactivates, ends the MIDI thread and closes the client: the ports go.
    void Stop();

    // At most this many render workers beside the process thread (default:
    // one for every three devices after the first three, at most one fewer than
    // the processors; YAV_SFSYNTH_RENDER_WORKERS in the environment, when
    // set, in place of this limit). Only before Start.
    void LimitRenderWorkers(size_t workers) { worker_limit_ = workers; }
    size_t RenderWorkers() const { return pool_.Workers(); }

    // Called (on a JACK thread) when the server goes away.
    void OnServerGone(void (*notify)()) { server_gone_notify_ = notify; }

private:
    struct Device {
        explicit Device(std::unique_ptr<DeviceSynth> synth) : Synth(std::move(synth)) {}
        std::string Name;
        SynthSlot Synth;
        jack_port_t* Midi = nullptr;
        jack_port_t* Left = nullptr;
        jack_port_t* Right = nullptr;
        jack::SpscRing<MidiRecord> Queue{1024};
        std::atomic<uint64_t> Dropped{0};  // a full queue, or a message too long
        // The process thread's own: whether the MIDI thread holds the
        // synthesizer, and how many messages it has handed over.
        bool HandedOff = false;
        uint64_t Pushed = 0;
        uint64_t Adopting = 0;             // the slot's count of offers last queued for adoption
        DeviceSynth* Rendering = nullptr;  // what the last cycle rendered
        // The cycle's buffers, fetched by the process thread for whichever
        // thread plays the device.
        void* In = nullptr;
        float* LeftOut = nullptr;
        float* RightOut = nullptr;
        // Whether the MIDI thread has work from this cycle.
        bool Wake = false;
        // How far into FluidSynth's block the next cycle starts.
        uint32_t Phase = 0;
        // Written by the MIDI thread: the count of handed-over messages up to
        // which it has played them all and let the synthesizer go.
        std::atomic<uint64_t> Done{0};
        // The MIDI thread's own: how many it has played.
        uint64_t Applied = 0;
    };

    static int Process(jack_nframes_t frames, void* self);
    // One device's cycle, on whichever rendering thread took it.
    static void PlayDevice(void* self, size_t index);
    void Play(Device& d, jack_nframes_t frames);
    void StartWorkers();
    static void Shutdown(void* self);
    void MidiThread(bool verbose);
    void ScheduleMidiThread();
    void ConnectToPlayback(const Device& d);

    jack_client_t* client_ = nullptr;
    std::vector<std::unique_ptr<Device>> devices_;
    std::atomic<uint64_t> cycles_{0};
    sem_t wake_{};
    bool wake_ready_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> server_gone_{false};
    void (*server_gone_notify_)() = nullptr;
    std::thread midi_;
    bool active_ = false;
    bool verbose_ = false;
    RenderPool pool_;
    size_t worker_limit_ = SIZE_MAX;
    jack_nframes_t frames_ = 0;  // this cycle's, for the workers
};

}  // namespace yav::sfsynth
