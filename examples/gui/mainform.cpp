// SPDX-License-Identifier: MIT
#include "mainform.h"

#include <charconv>
#include <thread>

#include "mainform_dfm.h"

using yav::forms::clGreen;
using yav::forms::clLime;
using yav::forms::TCloseAction;
using yav::forms::TComponent;
using yav::forms::TMessage;

TForm1* Form1 = nullptr;

namespace {

// A failed post is retried for a queue that is full for a moment; a window
// that is gone never takes the message, and a queue that stays full loses
// this tick rather than hold the timer's thread.
constexpr int kPostAttempts = 1000;

// The whole text as a decimal number, or 0.
int32_t WholeNumberOr0(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last ? value : 0;
}

}  // namespace

std::string PresetItemText(int32_t Bank, int32_t Preset, const std::string& Name) {
    return std::to_string(Bank) + ":" + std::to_string(Preset) + "   " + Name;
}

int32_t BankOfItem(const std::string& Text) {
    const size_t colon = Text.find(':');
    return WholeNumberOr0(colon == std::string::npos ? std::string() : Text.substr(0, colon));
}

int32_t PresetOfItem(const std::string& Text) {
    const size_t colon = Text.find(':');
    const size_t from = colon == std::string::npos ? 0 : colon + 1;
    const size_t space = Text.find(' ');
    if (space == std::string::npos || space < from) return 0;
    return WholeNumberOr0(Text.substr(from, space - from));
}

TForm1::TForm1(TComponent* Owner) : TForm(Owner) { yav::forms::design::Load(*this, Form1Design()); }

TForm1::~TForm1() {
    // Freed without being closed (the application went first): release what
    // FormClose would have, so that no timer ticks on into a dead window.
    if (FTimer || FMidiIn || FMidiOut || FSFManager) {
        StopPlaying();
        FreeToolkitObjects();
    }
}

void TForm1::WndProc(TMessage& Message) {
    if (Message.Msg == WM_TIMERTICK)
        WMTimerTick(Message);
    else
        TForm::WndProc(Message);
}

void TForm1::FormCreate(TComponent* /*Sender*/) {
    FRunning = false;

    FTimer = std::make_unique<TYAV_Timer>();
    FTimer->SetCallback(&TForm1::PostTick);
    // Handles are small numbers, so the handle travels whole in the timer's
    // 32-bit value.
    FTimer->SetUserValue(static_cast<int32_t>(reinterpret_cast<intptr_t>(Handle())));
    FTimer->SetPeriod(500, -1);

    StringArray list;
    FMidiIn = std::make_unique<TYAV_MIDIInput>();
    FMidiIn->GetDeviceList(list, false);
    for (const std::string& name : list) {
        ComboBox1->Items().Add(name);
        ComboBox1->SetItemIndex(0);
    }

    list.clear();
    FMidiOut = std::make_unique<TYAV_MIDIOutput>();
    FMidiOut->GetDeviceList(list, false);
    for (const std::string& name : list) {
        ComboBox2->Items().Add(name);
        ComboBox2->SetItemIndex(0);
    }

    FSFManager = std::make_unique<TYAV_SFManager>();
    list.clear();
    FSFManager->GetDeviceList(list, false);
    // The manager's last device comes first, and is the one selected.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        ComboBox3->Items().Add(*it);
        ComboBox3->SetItemIndex(0);
    }
}

void TForm1::FormClose(TComponent* /*Sender*/, TCloseAction& /*Action*/) {
    StopPlaying();
    FreeToolkitObjects();
}

void TForm1::FreeToolkitObjects() {
    FSFManager.reset();
    FMidiOut.reset();
    FMidiIn.reset();
    FTimer.reset();
}

void TForm1::Button1Click(TComponent* /*Sender*/) { StartPlaying(); }

void TForm1::Button2Click(TComponent* /*Sender*/) { StopPlaying(); }

void TForm1::ComboBox1Change(TComponent* /*Sender*/) {
    if (!FRunning) return;
    StopPlaying();
    StartPlaying();
}

void TForm1::ListBox1Change(TComponent* /*Sender*/) {
    if (!FRunning || ListBox1->ItemIndex() < 0) return;
    const std::string text = ListBox1->Items()[ListBox1->ItemIndex()];
    const int32_t bank = BankOfItem(text);
    FMidiOut->SendShortMessage(0xB0, 0, static_cast<uint8_t>(bank));
    const int32_t preset = PresetOfItem(text);
    FMidiOut->SendShortMessage(0xC0, static_cast<uint8_t>(preset), 0);
}

void TForm1::StartPlaying() {
    if (FRunning) return;
    // One index for all three lookups: a name that is not found passes on the
    // index of the lookup before it.
    int32_t index = 0;
    if (ComboBox1->ItemIndex() >= 0) {
        FMidiIn->FindDevice(ComboBox1->Text(), index);
        FMidiIn->Open(index);
        FMidiIn->Start();
    }
    if (ComboBox2->ItemIndex() >= 0) {
        FMidiOut->FindDevice(ComboBox2->Text(), index);
        FMidiOut->Open(index);
    }
    if (ComboBox3->ItemIndex() >= 0) {
        FSFManager->FindDevice(ComboBox3->Text(), index);
        FSFManager->OpenDevice(index);
        ListBox1->Items().Clear();
        std::string name;
        for (int32_t bank = 0; bank <= 127; ++bank) {
            for (int32_t preset = 0; preset <= 127; ++preset) {
                if (FSFManager->GetPresetName(bank, preset, name) != YAV_OK) continue;
                ListBox1->Items().Add(PresetItemText(bank, preset, name));
                ListBox1->SetItemIndex(0);
            }
        }
    }
    FMidiOut->Connect(FMidiIn->GetHandle());
    FTimer->Start();
    FRunning = true;
}

void TForm1::StopPlaying() {
    if (!FRunning) return;
    FTimer->Stop();
    Label1->SetColor(clGreen);
    FMidiOut->Disconnect(FMidiIn->GetHandle());
    FSFManager->CloseDevice();
    FMidiOut->Close();
    FMidiIn->Stop();
    FMidiIn->Close();
    FRunning = false;
}

void TForm1::WMTimerTick(TMessage& /*Message*/) {
    Label1->SetColor(Label1->Color() == clGreen ? clLime : clGreen);
}

void TForm1::PostTick(int32_t Handle) {
    const HWND window = reinterpret_cast<HWND>(static_cast<intptr_t>(Handle));
    for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
        if (PostMessageA(window, WM_TIMERTICK, 0, 0) != 0) return;
        if (!IsWindow(window)) return;
        std::this_thread::yield();
    }
}
