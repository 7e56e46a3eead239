// SPDX-License-Identifier: MIT
// FluidSynth as a JACK MIDI sink for a test, on the server that
// JACK_DEFAULT_SERVER names (see JackServer). Its shell is fed through its
// standard input and answers on its output: never its network shell server.
//
//   yav::test::FluidSynth synth;
//   ASSERT_TRUE(synth.Start("/usr/share/sounds/sf2/TimGM6mb.sf2", "synth"));
//   std::string answer = synth.Command("channels -verbose");
//   // synth.MidiPort() == "synth:midi_00", the port to send MIDI to
#pragma once

#include <chrono>
#include <string>

#include "child_process.h"

namespace yav::test {

class FluidSynth {
public:
    FluidSynth() = default;
    FluidSynth(const FluidSynth&) = delete;
    FluidSynth& operator=(const FluidSynth&) = delete;
    ~FluidSynth() { Stop(); }

    // Starts it with the SoundFont, as JACK client `client_name` (audio and
    // MIDI), connected to nothing, and waits until its shell answers.
    bool Start(const std::string& soundfont, const std::string& client_name,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // Sends one shell command and returns its answer (the lines it printed
    // before its next prompt), or an empty string when none came in time.
    std::string Command(const std::string& command,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Asks it to quit, then stops it by process id if it has not.
    void Stop();

    std::string MidiPort() const { return client_ + ":midi_00"; }
    pid_t Pid() const { return process_.Pid(); }
    // Everything it printed so far, for failure messages.
    const std::string& Output() const { return process_.Output(); }

private:
    ChildProcess process_;
    std::string client_;
};

}  // namespace yav::test
