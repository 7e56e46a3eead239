// SPDX-License-Identifier: MIT
// Watches the SoundFont files of the devices as they play, and when one
// changes, builds the device a new synthesizer and offers it to the device's
// slot (synth_slot.h): a font saved anew plays within a second, said on
// standard error ("reloaded"). A font that no longer reads silences its
// device, said once with the file and the reason; it plays again once the
// file reads.
//
// The watcher looks every quarter second at what stat says of each path
// (device, inode, size, time of change), on a thread of its own that is no
// real-time thread: it reads fonts and frees synthesizers there. A change is
// acted on once a second look finds the file as the first did, so that a
// file being written is not read half-way. Looking, rather than being told
// by inotify, follows a path through symbolic links (the system's default
// font is one, through the alternatives) and through folders made or
// replaced later, works on file systems that tell nothing (network ones),
// and costs a few hundred stat calls a second at most.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_file.h"
#include "synth_host.h"

namespace yav::sfsynth {

class FontWatch {
public:
    static constexpr std::chrono::milliseconds kLook{250};

    FontWatch() = default;
    FontWatch(const FontWatch&) = delete;
    FontWatch& operator=(const FontWatch&) = delete;
    ~FontWatch() { Stop(); }

    // Starts watching the host's devices; `devices` are their entries, in the
    // order they were added to the host. New synthesizers are built at
    // `rate` with `gain`, as the first were.
    void Start(SynthHost& host, std::vector<sfman::DeviceEntry> devices, double rate, double gain);
    void Stop();

private:
    struct Watched {
        sfman::DeviceEntry Entry;
        std::vector<FileStamp> Seen;   // at the last look, one a file of the entry
        std::vector<FileStamp> Tried;  // when a synthesizer was last built (or failed to be)
        bool Said = false;             // that the device is silenced
        std::string Reloading;         // the files a synthesizer on its way was built for
    };
    void Run();
    bool Look(size_t i, Watched& w);  // true while a new synthesizer is on its way

    SynthHost* host_ = nullptr;
    std::vector<Watched> watched_;
    double rate_ = 0, gain_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace yav::sfsynth
