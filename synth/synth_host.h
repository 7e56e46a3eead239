// The JACK client that plays the SoundFont devices: per device a MIDI input
// port named after it and a pair of audio outputs ("<name> left" and
// "<name> right").
//
// Threads:
// - JACK's process thread (real time) copies each port's MIDI events into
//   that device's queue, wakes the MIDI thread with sem_post, and renders
//   every device's audio. It never allocates, locks or runs code of ours
//   beyond that; FluidSynth's renderer is lock-free by design.
// - The MIDI thread (ours, ordinary) plays the queued events into each
//   device's synthesizer. A program change may load samples from disk, which
//   is why it happens here and not on the process thread; it costs up to a
//   period of latency.
// - The main thread builds everything before activation and takes it down
//   after deactivation; the set of devices never changes in between.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_synth.h"
#include "spsc_ring.h"

namespace yav::sfsynth {

// One MIDI message as JACK delivered it. Longer system exclusive messages
// are dropped (none that FluidSynth acts on needs more).
struct MidiRecord {
    uint16_t Size = 0;
    uint8_t Bytes[62] = {};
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
    size_t DeviceCount() const { return Devices.size(); }

    // Activates the client, and joins each device's outputs to the system's
    // playback ports when `connect`. With `verbose`, the MIDI thread writes
    // each bank select and program change to standard error.
    bool Start(bool connect, bool verbose, std::string& why);
    // Deactivates, ends the MIDI thread and closes the client: the ports go.
    void Stop();

    // Called (on a JACK thread) when the server goes away.
    void OnServerGone(void (*notify)()) { ServerGoneNotify = notify; }

private:
    struct Device {
        std::string Name;
        std::unique_ptr<DeviceSynth> Synth;
        jack_port_t* Midi = nullptr;
        jack_port_t* Left = nullptr;
        jack_port_t* Right = nullptr;
        jack::SpscRing<MidiRecord> Queue{1024};
        std::atomic<uint64_t> Dropped{0};  // a full queue, or a message too long
    };

    static int Process(jack_nframes_t frames, void* self);
    static void Shutdown(void* self);
    void MidiThread(bool verbose);
    void ConnectToPlayback(const Device& d);

    jack_client_t* Client = nullptr;
    std::vector<std::unique_ptr<Device>> Devices;
    sem_t Wake{};
    bool WakeReady = false;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> ServerGone{false};
    void (*ServerGoneNotify)() = nullptr;
    std::thread Midi;
    bool Active = false;
};

}  // namespace yav::sfsynth
