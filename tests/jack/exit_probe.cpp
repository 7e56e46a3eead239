// SPDX-License-Identifier: MIT
// A program that joins an input to an output with the toolkit, sends a
// program change, and ends without closing anything, as the console example
// does. Arguments: input device name, output device name, and optionally how
// it waits once the connection stands:
//   (none)       a line on standard input (a blocking read)
//   own-handler  as (none), with a SIGTERM handler of the program's own,
//                installed first, that prints "handled" and exits with status 7
//   pause        pause(), then returns from main
//   sigsuspend   sigsuspend() with nothing blocked, then returns from main
//   churn        parts and joins the two again every ~150 us until a line
//                comes on standard input
//   fork         forks a child that prints "child <pid>" and waits in
//                pause(); the program itself waits for a line
// Prints "joined" once the connection stands.
// Other forms:
//   list                         lists the inputs and ends
//   pick <source> <sink>         finds both among the platform's devices by
//                                name with the winmm calls, opens them,
//                                joins them, prints "joined", waits for a line
//   pick-toolkit <source> <sink> the same through the toolkit's FindDevice
//                                and Open, which count again at each step
//   storm <held-source> <held-sink> <churned-source> <churned-sink>
//                                holds the first pair joined and churns the
//                                second, until a line comes
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "yav/platform.h"

namespace {

void OwnHandler(int) {
    static const char text[] = "handled\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(8);
    _exit(7);
}

std::atomic<bool> line_came{false};

void WatchStdin() {
    std::thread([] {
        std::string line;
        std::getline(std::cin, line);
        line_came = true;
    }).detach();
}

// The toolkit's way: find by name, open, start, join.
bool Join(TYAV_MIDIInput& in, TYAV_MIDIOutput& out, const std::string& source,
          const std::string& sink) {
    int32_t i = -1, o = -1;
    if (in.FindDevice(source, i) != YAV_OK || out.FindDevice(sink, o) != YAV_OK) return false;
    if (in.Open(i) != YAV_OK || in.Start() != YAV_OK || out.Open(o) != YAV_OK) return false;
    return out.Connect(in.GetHandle()) == YAV_OK;
}

// The index of the named device in the list one count call read, or -1.
template <class Caps, class CountFn, class CapsFn>
int Find(const std::string& name, CountFn count, CapsFn caps) {
    int found = -1;
    const UINT n = count();
    for (UINT i = 0; i < n; ++i) {
        Caps c{};
        if (caps(i, &c, sizeof c) == MMSYSERR_NOERROR && name == c.szPname)
            found = static_cast<int>(i);
    }
    return found;
}

int Pick(const std::string& source, const std::string& sink) {
    const int i = Find<MIDIINCAPSA>(source, midiInGetNumDevs, midiInGetDevCapsA);
    const int o = Find<MIDIOUTCAPSA>(sink, midiOutGetNumDevs, midiOutGetDevCapsA);
    if (i < 0 || o < 0) {
        std::cout << "not found" << std::endl;
        return 3;
    }
    HMIDIIN hin = nullptr;
    HMIDIOUT hout = nullptr;
    if (midiInOpen(&hin, static_cast<UINT>(i), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR ||
        midiOutOpen(&hout, static_cast<UINT>(o), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        return 4;
    }
    if (midiConnect(reinterpret_cast<HMIDI>(hin), hout, nullptr) != MMSYSERR_NOERROR) return 5;
    std::cout << "joined" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Never destroyed, like the console example's; held where a leak checker sees them.
    static TYAV_MIDIInput* in = new TYAV_MIDIInput;
    static TYAV_MIDIOutput* out = new TYAV_MIDIOutput;
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "list") {
        std::cout << in->GetNumDevices() << std::endl;
        return 0;
    }
    if (argc == 4 && first == "pick") return Pick(argv[2], argv[3]);
    if (argc == 4 && first == "pick-toolkit") {
        if (!Join(*in, *out, argv[2], argv[3])) return 4;
        std::cout << "joined" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }
    if (argc == 6 && first == "storm") {
        static TYAV_MIDIInput* in2 = new TYAV_MIDIInput;
        static TYAV_MIDIOutput* out2 = new TYAV_MIDIOutput;
        if (!Join(*in, *out, argv[2], argv[3]) || !Join(*in2, *out2, argv[4], argv[5])) return 4;
        std::cout << "joined" << std::endl;
        WatchStdin();
        while (!line_came) {
            out2->Disconnect(in2->GetHandle());
            usleep(150);
            out2->Connect(in2->GetHandle());
            usleep(150);
        }
        return 0;
    }
    if (argc < 3) return 2;
    const std::string mode = argc > 3 ? argv[3] : "";
    // As a program run from a terminal has them, whatever the test runner set.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
    if (mode == "own-handler") std::signal(SIGTERM, OwnHandler);
    if (!Join(*in, *out, argv[1], argv[2])) return 4;
    out->SendShortMessage(0xC0, 5, 0);
    std::cout << "joined" << std::endl;
    if (mode == "pause") {
        pause();
    } else if (mode == "sigsuspend") {
        sigset_t none;
        sigemptyset(&none);
        sigsuspend(&none);
    } else if (mode == "fork") {
        const pid_t child = fork();
        if (child == 0) {
            std::cout << "child " << getpid() << std::endl;
            pause();
            _exit(0);
        }
        std::string line;
        std::getline(std::cin, line);
        waitpid(child, nullptr, WNOHANG);
    } else if (mode == "churn") {
        WatchStdin();
        while (!line_came) {
            out->Disconnect(in->GetHandle());
            usleep(150);
            out->Connect(in->GetHandle());
            usleep(150);
        }
    } else {
        std::string line;
        std::getline(std::cin, line);
    }
    return 0;
}
