// A program that joins an input to an output with the toolkit, sends a
// program change, and ends without closing anything, as the console example
// does. Arguments: input device name, output device name, and optionally
// "own-handler": a SIGTERM handler of the program's own, installed first,
// that prints "handled" and exits with status 7. Prints "joined" once the
// connection stands, then waits for a line on standard input.
// With the single argument "list" it only lists the inputs and ends.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"

namespace {

void OwnHandler(int) {
    static const char text[] = "handled\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(8);
    _exit(7);
}

}  // namespace

int main(int argc, char** argv) {
    // Never destroyed, like the console example's; held where a leak checker sees them.
    static TYAV_MIDIInput* in = new TYAV_MIDIInput;
    static TYAV_MIDIOutput* out = new TYAV_MIDIOutput;
    if (argc == 2 && std::string(argv[1]) == "list") {
        std::cout << in->GetNumDevices() << std::endl;
        return 0;
    }
    if (argc < 3) return 2;
    // As a program run from a terminal has them, whatever the test runner set.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
    if (argc > 3 && std::string(argv[3]) == "own-handler") std::signal(SIGTERM, OwnHandler);
    int32_t i = -1, o = -1;
    if (in->FindDevice(argv[1], i) != YAV_OK || out->FindDevice(argv[2], o) != YAV_OK) return 3;
    if (in->Open(i) != YAV_OK || in->Start() != YAV_OK || out->Open(o) != YAV_OK) return 4;
    if (out->Connect(in->GetHandle()) != YAV_OK) return 5;
    out->SendShortMessage(0xC0, 5, 0);
    std::cout << "joined" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
