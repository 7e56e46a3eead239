// SPDX-License-Identifier: MIT
#include "console_dialogue.h"

#include <string>

#include "YAV_Defines.h"
#include "number_reader.h"

namespace yav::console {

namespace {

// Typed text as the messages show it: control bytes as \xNN, so that input can
// neither break the message's line nor drive the user's terminal.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

// Ends the dialogue early with an exit status.
struct Abort {
    int status;
};

class Dialogue {
public:
    Dialogue(std::istream& in, std::ostream& out, std::ostream& err)
        : reader_(in), out_(out), err_(err) {}

    void Line(const std::string& text = {}) { Write(text + "\r\n"); }

    void ListLine(int32_t number, const std::string& name) {
        Line(std::to_string(number) + ": " + name);
    }

    int32_t Number() {
        Write("> ");
        const NumberResult r = reader_.Read();
        if (r.error != NumberError::None) {
            const bool longer = r.cut || r.text.size() > 40;
            const std::string shown = Printable(r.text.substr(0, 40)) + (longer ? "..." : "");
            Write(std::string(r.error == NumberError::OutOfRange ? "Number out of range: \""
                                                                 : "Not a number: \"") +
                  shown + "\"\r\n");
            throw Abort{kExitBadInput};
        }
        Line();
        return r.value;
    }

    void WaitForEnter() { reader_.SkipLine(); }

private:
    void Write(const std::string& text) {
        out_ << text << std::flush;
        if (!out_) {
            err_ << "yav_example_console: cannot write to standard output" << std::endl;
            throw Abort{kExitOutputFailed};
        }
    }

    NumberReader reader_;
    std::ostream& out_;
    std::ostream& err_;
};

// The name shown with a number, or nothing for a number that was not shown:
// then no lookup is made and the typed number goes on as the device index,
// for the open to accept or refuse. A reversed list shows its last name first.
const std::string* Shown(const StringArray& list, int32_t number, bool reversed) {
    const auto n = static_cast<int32_t>(list.size());
    if (number < 0 || number >= n) return nullptr;
    return &list[static_cast<size_t>(reversed ? n - 1 - number : number)];
}

// A device step: the heading, the numbered names set off by blank lines, and
// the number typed.
int32_t Ask(Dialogue& d, const char* heading, const StringArray& list, bool reversed) {
    d.Line(heading);
    d.Line();
    for (int32_t number = 0; number < static_cast<int32_t>(list.size()); ++number)
        d.ListLine(number, *Shown(list, number, reversed));
    d.Line();
    return d.Number();
}

void Run(Dialogue& d, ConsoleObjects& o) {
    StringArray names;
    int32_t current = 0;

    // MIDI input.
    o.input = std::make_unique<TYAV_MIDIInput>();
    names.clear();
    o.input->GetDeviceList(names, false);
    d.Line();
    current = Ask(d, "Choose MIDI Input:", names, false);
    if (const std::string* name = Shown(names, current, false)) o.input->FindDevice(*name, current);
    o.input->Open(current);
    o.input->Start();

    // MIDI output, joined to the input.
    o.output = std::make_unique<TYAV_MIDIOutput>();
    names.clear();
    o.output->GetDeviceList(names, false);
    current = Ask(d, "Choose MIDI Output:", names, false);
    if (const std::string* name = Shown(names, current, false))
        o.output->FindDevice(*name, current);
    o.output->Open(current);
    o.output->Connect(o.input->GetHandle());

    // SoundFont device, listed from the last to the first.
    o.manager = std::make_unique<TYAV_SFManager>();
    names.clear();
    o.manager->GetDeviceList(names, false);
    current = Ask(d, "Choose SoundFont Device:", names, true);
    if (const std::string* name = Shown(names, current, true))
        o.manager->FindDevice(*name, current);
    o.manager->OpenDevice(current);

    // Bank, then preset.
    TYAV_SFManager& sf = *o.manager;
    bool found = false;
    for (int32_t bank = 0; bank <= 127 && !found; ++bank) found = sf.CheckBank(bank) != -1;
    if (!found) {
        d.Line("no banks loaded");
        d.Line();
        return;
    }
    std::string name;
    d.Line("Choose bank:");
    for (int32_t bank = 0; bank <= 127; ++bank) {
        if (sf.CheckBank(bank) != -1 && sf.GetBankName(bank, name) == YAV_OK)
            d.ListLine(bank, name);
    }
    d.Line();
    const int32_t bank = d.Number();

    found = false;
    for (int32_t preset = 0; preset <= 127 && !found; ++preset)
        found = sf.GetPresetName(bank, preset, name) == YAV_OK;
    if (!found) {
        d.Line("no presets in bank");
        d.Line();
        return;
    }
    d.Line("Choose preset:");
    for (int32_t preset = 0; preset <= 127; ++preset) {
        if (sf.GetPresetName(bank, preset, name) == YAV_OK) d.ListLine(preset, name);
    }
    d.Line();
    const int32_t preset = d.Number();
    o.output->SendShortMessage(0xB0, 0, static_cast<uint8_t>(bank & 0xFF));
    o.output->SendShortMessage(0xC0, static_cast<uint8_t>(preset & 0xFF), 0);
}

}  // namespace

int RunDialogue(std::istream& in, std::ostream& out, std::ostream& err, ConsoleObjects& objects) {
    Dialogue d(in, out, err);
    try {
        Run(d, objects);
        d.Line("MIDI In connected to MIDI Out. Press ENTER to disconnect and exit...");
        d.WaitForEnter();
    } catch (const Abort& a) {
        // Devices still open are left for the process's end to release.
        return a.status;
    }
    objects.output->Disconnect(objects.input->GetHandle());
    objects.manager->CloseDevice();
    objects.output->Close();
    objects.input->Stop();
    objects.input->Close();
    return kExitOk;
}

}  // namespace yav::console
