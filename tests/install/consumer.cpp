// A program of someone else's, built against the installed toolkit: it lists
// the MIDI ports and the SoundFont devices, one per line with its kind.
#include <yav/YAV_MIDIInput.h>
#include <yav/YAV_MIDIOutput.h>
#include <yav/YAV_SFManager.h>
#include <yav/version.h>

#include <cstdio>

int main() {
    std::printf("yav %s\n", yav::VersionString);
    StringArray names;
    TYAV_MIDIInput input;
    input.GetDeviceList(names, false);
    for (const auto& name : names) std::printf("MIDI input: %s\n", name.c_str());
    TYAV_MIDIOutput output;
    output.GetDeviceList(names, false);
    for (const auto& name : names) std::printf("MIDI output: %s\n", name.c_str());
    TYAV_SFManager manager;
    const int32_t result = manager.GetDeviceList(names, false);
    for (const auto& name : names) std::printf("SoundFont device: %s\n", name.c_str());
    return result == YAV_OK ? 0 : 1;
}
