// SPDX-License-Identifier: MIT
// A user's program that links libjack itself (the system's, jackd's on
// Debian) and uses the toolkit beside it, whose JACK layer loads a library
// of its own choice. Arguments, after optional stand-ins for the places the
// layer looks in (--system FILE, --pipewire FILE):
//   list         prints "in: NAME" and "out: NAME" for each device
//   send SINK    as list, then plays a note on the output of that name
//                and prints "sent"
// Then "library: FILE" (the one the layer uses, empty for none) and
// "linked: FILE" (the program's own libjack).
#include <dlfcn.h>
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jack_library.h"
#include "yav/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string system = "libjack.so.0";
    std::vector<std::string> pipewire;
    bool stand_ins = false;
    while (args.size() >= 2 && (args[0] == "--system" || args[0] == "--pipewire")) {
        (args[0] == "--system" ? system : pipewire.emplace_back()) = args[1];
        stand_ins = true;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 2;
    if (stand_ins) yav::jack::UseLibraryCandidates(system, pipewire);

    const UINT inputs = midiInGetNumDevs();
    for (UINT i = 0; i < inputs; ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            std::printf("in: %s\n", caps.szPname);
    }
    const UINT outputs = midiOutGetNumDevs();
    int sink = -1;
    for (UINT i = 0; i < outputs; ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        std::printf("out: %s\n", caps.szPname);
        if (args[0] == "send" && args.size() > 1 && args[1] == caps.szPname)
            sink = static_cast<int>(i);
    }
    int status = 0;
    if (args[0] == "send") {
        HMIDIOUT out = nullptr;
        if (sink < 0 ||
            midiOutOpen(&out, static_cast<UINT>(sink), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            std::printf("no output to send to\n");
            status = 1;
        } else {
            midiOutShortMsg(out, 0x00643C90);  // note on, middle C
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            midiOutShortMsg(out, 0x00003C80);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            midiOutClose(out);
            std::printf("sent\n");
        }
    }
    std::printf("library: %s\n", yav::jack::LibraryInUse().c_str());
    // The program's own libjack, linked: where its jack_client_open lives.
    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void*>(&jack_client_open), &info) != 0;
    std::printf("linked: %s (names up to %d bytes)\n", found ? info.dli_fname : "?",
                jack_client_name_size());
    std::fflush(stdout);
    return status;
}
