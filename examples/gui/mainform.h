// SPDX-License-Identifier: MIT
// The main form of yav_example: choose a MIDI input, a MIDI output and a
// SoundFont device, play the input through to the output, and pick a preset.
#pragma once

#include <cstdint>
#include <memory>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "YAV_SFManager.h"
#include "YAV_Timer.h"
#include "yav/forms.h"

// Carries a timer tick from the timer's thread to the form's; no data.
inline constexpr UINT WM_TIMERTICK = WM_USER + 1;

class TForm1 : public yav::forms::TForm {
public:
    // Components, as the form description creates them.
    yav::forms::TComboBox* ComboBox1 = nullptr;
    yav::forms::TComboBox* ComboBox2 = nullptr;
    yav::forms::TButton* Button1 = nullptr;
    yav::forms::TButton* Button2 = nullptr;
    yav::forms::TLabel* Label1 = nullptr;
    yav::forms::TComboBox* ComboBox3 = nullptr;
    yav::forms::TListBox* ListBox1 = nullptr;
    yav::forms::TLabel* Label2 = nullptr;
    yav::forms::TLabel* Label3 = nullptr;
    yav::forms::TLabel* Label4 = nullptr;
    yav::forms::TLabel* Label5 = nullptr;

    // Event handlers.
    void FormClose(yav::forms::TComponent* Sender, yav::forms::TCloseAction& Action);
    void FormCreate(yav::forms::TComponent* Sender);
    void Button1Click(yav::forms::TComponent* Sender);
    void Button2Click(yav::forms::TComponent* Sender);
    void ComboBox1Change(yav::forms::TComponent* Sender);
    void ListBox1Change(yav::forms::TComponent* Sender);

    explicit TForm1(yav::forms::TComponent* Owner);
    ~TForm1() override;

protected:
    void WndProc(yav::forms::TMessage& Message) override;

private:
    friend struct TForm1TestAccess;

    std::unique_ptr<TYAV_Timer> FTimer;
    std::unique_ptr<TYAV_MIDIInput> FMidiIn;
    std::unique_ptr<TYAV_MIDIOutput> FMidiOut;
    std::unique_ptr<TYAV_SFManager> FSFManager;
    bool FRunning = false;

    void WMTimerTick(yav::forms::TMessage& Message);
    // Runs on the timer's thread with the form's window handle; touches
    // nothing of the form.
    static void PostTick(int32_t Handle);
    void StartPlaying();
    void StopPlaying();
    void FreeToolkitObjects();
};

extern TForm1* Form1;

// "bank:preset   name", and the bank and preset read back from such a text
// (0 for a part that is not a whole number).
std::string PresetItemText(int32_t Bank, int32_t Preset, const std::string& Name);
int32_t BankOfItem(const std::string& Text);
int32_t PresetOfItem(const std::string& Text);
