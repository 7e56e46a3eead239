// A program that joins an input to an output with the toolkit, sends a
// program change, and ends without closing anything, as the console example
// does. Arguments: input device name, output device name. Prints "joined"
// once the connection stands, then waits for a line on standard input.
#include <iostream>
#include <string>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // Never destroyed, like the console example's; held where a leak checker sees them.
    static TYAV_MIDIInput* in = new TYAV_MIDIInput;
    static TYAV_MIDIOutput* out = new TYAV_MIDIOutput;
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
