// SPDX-License-Identifier: MIT
// The dialogue when no manager library can be bound: it goes on, safely.
#include <gtest/gtest.h>

#include <sstream>

#include "console_dialogue.h"
#include "sim.h"

namespace sim = yav::sim;

// Runs one whole console dialogue with a simulated MIDI input and output but no SoundFont manager,
// and checks that it still returns 0 after showing an empty device list.
TEST(ConsoleWithoutManager, ListsNoSoundFontDeviceAndFindsNoBank) {
    sim::Reset();
    sim::AddInput("Keys");
    sim::AddOutput("Synth");
    std::istringstream in("0\n0\n0\n\n");
    std::ostringstream out, err;
    yav::console::ConsoleObjects objects;
    EXPECT_EQ(yav::console::RunDialogue(in, out, err, objects), 0);
    // Just the end of the output is compared, because the two MIDI lists are printed before it.
    const std::string tail =
        "Choose SoundFont Device:\r\n\r\n\r\n> \r\nno banks loaded\r\n\r\n"
        "MIDI In connected to MIDI Out. Press ENTER to disconnect and exit...\r\n";
    ASSERT_GE(out.str().size(), tail.size());
    EXPECT_EQ(out.str().substr(out.str().size() - tail.size()), tail);
    EXPECT_EQ(objects.manager->LastError, YAV_ERR_NOSFMANAGER);
    objects = {};
    sim::Reset();
}
