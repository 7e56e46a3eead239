// SPDX-License-Identifier: MIT
#include "fluidsynth.h"

namespace yav::test {
namespace {
// FluidSynth prints this before it reads each command.
const std::string kPrompt = "\n> ";
}  // namespace

bool FluidSynth::Start(const std::string& soundfont, const std::string& client_name,
                       std::chrono::milliseconds timeout) {
    client_ = client_name;
    ChildProcess::Options o;
    o.feed_stdin = true;
    o.capture_stdout = true;
    if (!process_.Start({"fluidsynth", "-a", "jack", "-m", "jack", "-o", "midi.autoconnect=0", "-o",
                         "audio.jack.autoconnect=0", "-o", "midi.jack.id=" + client_name, "-o",
                         "audio.jack.id=" + client_name, soundfont},
                        o)) {
        return false;
    }
    // The first prompt comes once the SoundFont is loaded and the drivers run.
    return process_.ReadUntil(kPrompt, timeout);
}

std::string FluidSynth::Command(const std::string& command, std::chrono::milliseconds timeout) {
    const size_t from = process_.Output().size();
    if (!process_.Write(command + "\n")) return {};
    if (!process_.ReadUntil(kPrompt, timeout, from)) return {};
    std::string answer = process_.Output().substr(from);
    answer.resize(answer.rfind(kPrompt) + 1);
    // It repeats the command line when its input is not a terminal.
    if (answer.rfind(command + "\n", 0) == 0) answer.erase(0, command.size() + 1);
    return answer;
}

void FluidSynth::Stop() {
    if (process_.Running()) {
        process_.Write("quit\n");
        process_.CloseStdin();
        process_.Wait(std::chrono::milliseconds(3000));
    }
    process_.Stop();
}

}  // namespace yav::test
