// SPDX-License-Identifier: MIT
// yav_example_console: choose a MIDI input, a MIDI output, a SoundFont device,
// a bank and a preset, play the input through to the output until ENTER.
#include <cstdio>
#include <iostream>

#include "console_dialogue.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#endif

namespace {
// Never destroyed: the end of the process reclaims the toolkit objects.
yav::console::ConsoleObjects* g_objects = nullptr;
}  // namespace

int main() {
#ifdef _WIN32
    // Line ends are written as CR LF already; text mode would double the CR.
    _setmode(_fileno(stdout), _O_BINARY);
#else
    // A closed standard output must end the dialogue as a failed write, not
    // kill the process with a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    g_objects = new yav::console::ConsoleObjects;
    return yav::console::RunDialogue(std::cin, std::cout, std::cerr, *g_objects);
}
