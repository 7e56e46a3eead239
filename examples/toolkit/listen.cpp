// SPDX-License-Identifier: MIT
//
// A program built on the toolkit: it lists the MIDI ports and the SoundFont
// devices, prints what arrives on a MIDI input for a few seconds, and lists
// the banks and presets of a SoundFont device.
//
//   listen [SECONDS [MIDI-INPUT [SOUNDFONT-DEVICE]]]
//
// Without names it takes the first MIDI input and the first SoundFont device.
#include <yav/YAV_MIDIInput.h>
#include <yav/YAV_MIDIOutput.h>
#include <yav/YAV_SFManager.h>
#include <yav/version.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// A MIDI input whose handler prints every message it receives.
class PrintingInput : public TYAV_MIDIInput {
public:
    // Stopped here, while this class's OnMessage still exists.
    ~PrintingInput() override {
        Stop();
        Close();
    }

    // Runs on the toolkit's input thread, one message at a time. The message
    // is ours: the unique_ptr lets it go when we return.
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override {
        std::printf("received %02X %02X %02X at %u ms\n", unsigned{Msg->Status},
                    unsigned{Msg->Data1}, unsigned{Msg->Data2}, unsigned{Msg->Timestamp});
        std::fflush(stdout);
        ++received;
    }

    std::atomic<int> received{0};
};

static void PrintList(const char* kind, const StringArray& names) {
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("%s %zu: %s\n", kind, i, names[i].c_str());
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::printf("yav %s\n", yav::VersionString);

    StringArray inputs, outputs;
    PrintingInput input;
    input.GetDeviceList(inputs, false);
    PrintList("MIDI input", inputs);
    TYAV_MIDIOutput output;
    output.GetDeviceList(outputs, false);
    PrintList("MIDI output", outputs);

    // A device is chosen by name; FindDevice gives the index to open.
    int32_t index = 0;
    const std::string inputName = argc > 2 ? argv[2] : inputs.empty() ? "" : inputs[0];
    if (input.FindDevice(inputName, index) == YAV_OK && input.Open(index) == YAV_OK &&
        input.Start() == YAV_OK) {
        std::printf("listening to %s for %d s\n", inputName.c_str(), seconds);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        input.Stop();  // once it returns, no OnMessage runs
        input.Close();
        std::printf("%d messages received\n", input.received.load());
    } else {
        std::printf("no MIDI input to listen to\n");
    }

    // Creating the manager loads the manager library (libsfman32.so).
    TYAV_SFManager manager;
    StringArray devices;
    manager.GetDeviceList(devices, false);
    PrintList("SoundFont device", devices);
    const std::string deviceName = argc > 3 ? argv[3] : devices.empty() ? "" : devices[0];
    if (manager.FindDevice(deviceName, index) != YAV_OK || manager.OpenDevice(index) != YAV_OK) {
        std::printf("no SoundFont device to open\n");
        return 1;
    }
    std::printf("presets of %s:\n", deviceName.c_str());
    for (int32_t bank = 0; bank < 128; ++bank) {
        if (manager.CheckBank(bank) == -1) continue;  // not in use
        std::string name;
        manager.GetBankName(bank, name);
        std::printf("bank %d: %s\n", bank, name.c_str());
        for (int32_t preset = 0; preset < 128; ++preset)
            if (manager.GetPresetName(bank, preset, name) == YAV_OK)
                std::printf("  %d:%d %s\n", bank, preset, name.c_str());
    }
    manager.CloseDevice();
    return 0;
}
