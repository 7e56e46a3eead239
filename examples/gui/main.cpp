// SPDX-License-Identifier: MIT
// yav_example: one window that plays a MIDI input through to a MIDI output
// and selects presets of a SoundFont device.
#include "mainform.h"

int main(int argc, char** argv) {
    yav::forms::TApplication application(argc, argv);
    application.Initialize();
    application.CreateForm(Form1);
    application.Run();
    return 0;
}
