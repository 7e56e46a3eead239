// SPDX-License-Identifier: MIT
// Control of the fake SoundFont manager library (libsfman32.so built for
// tests). A test program links the library to script it; the toolkit loads the
// very same file through the loader, so both see one state.
//
// Defaults after Reset(): no devices, every call answers 0, the entry accepts
// version 0x00010001 and stores its table, names are written into the
// caller's buffer, the log is on and empty.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake_sfman {

// A raw device name field: 40 bytes, NUL only where the test puts one.
using NameField = std::array<char, 40>;
// The text cut to 40 bytes, padded with NUL bytes.
NameField Field(const std::string& text);

enum class Slot { Entry, DeviceCount, DeviceCaps, Open, Close, QueryBank, BankName, PresetName };

// Answer to a query about a device index the fake does not have.
inline constexpr int32_t kNoSuchDevice = 12;
// Answer to a name query about a bank or preset that has no name.
inline constexpr int32_t kNoSuchName = 13;
// Answer of the entry to a version other than 0x00010001.
inline constexpr int32_t kBadVersion = 14;

void Reset();

// Devices, by raw name field or by text. The count follows the devices unless
// SetCount or ChangeCountAfter say otherwise.
void SetDevices(const std::vector<NameField>& fields);
void SetDeviceNames(const std::vector<std::string>& names);
void SetCount(uint16_t count);
// After `queries` count queries have been answered, later ones answer `count`.
void ChangeCountAfter(uint32_t queries, uint16_t count);

// Answers. Precedence: the n-th call of a slot, then the device, then the slot.
void SetAnswer(Slot slot, int32_t result);
void SetAnswerForCall(Slot slot, uint32_t nth, int32_t result);  // nth counts from 1
void SetAnswerForDevice(Slot slot, uint16_t device, int32_t result);
// A failing call still fills its outputs (cell, record, name), the way a
// careless manager might; off by default.
void SetWriteOnFailure(bool on);

// Binding. The entry's answer is SetAnswer(Slot::Entry, ...).
void SetEntryStoresTable(bool on);  // off: answers without storing the table
void SetExportCellNull(bool on);    // the export "SFManager" holds no function

// Banks in use, with names, and presets with names, per device.
void SetBank(uint16_t device, uint16_t bank, const std::string& name);
void SetPreset(uint16_t device, uint16_t bank, uint16_t preset, const std::string& name);
// The value SfQueryBank writes for a bank (by default: the bank number for a
// bank in use, 65535 for any other).
void SetQueryBankCell(uint16_t device, uint16_t bank, uint16_t value);
// SfQueryBank leaves the cell as the caller set it.
void SetQueryBankLeavesCell(bool on);

// Where a name query leaves the text: in the caller's buffer, in the
// library's own buffer (the name in full, however long), or nowhere (a null
// text address).
enum class TextAddress { Caller, Own, Null };
void SetTextAddress(TextAddress where);
// The name record's third field as left by the manager; unset: not written.
void SetThirdField(std::optional<uint32_t> value);
// Writes up to all 1024 bytes of the caller's buffer, ignoring the capacity
// and the NUL, so only the caller's own bound keeps a read inside it.
void SetFillCallerBuffer(bool on);

// What the last calls were handed.
struct NameRecordSeen {
    uint32_t capacity = 0;
    bool textSet = false;  // text address not null
    uint32_t third = 0;
    uint32_t fourth = 0;
    uint16_t bank = 0;
    uint16_t preset = 0;
    uint8_t byte0 = 0;
    uint8_t byte1023 = 0;
    bool textClear = false;  // all 1024 text bytes were 0
};
NameRecordSeen LastNameRecord();
bool LastCapsWasClear();       // all 104 bytes of the last capability record were 0
uint16_t LastCountCellSeen();  // the count cell's value on entry
uint32_t LastEntryVersion();

// Ordered call log: "SFManager(65537)", "SfGetDeviceCount()", "SfGetDeviceCaps(2)",
// "SfOpen(2)", "SfClose(65535)", "SfQueryBank(0,5)" (device, cell on entry),
// "SfGetBankName(0,5)", "SfGetPresetName(0,5,7)".
std::vector<std::string> Log();
void ClearLog();
// Each log line is also handed to `echo` as it is written (null: none, as
// after Reset), so that a test can put the manager's calls in one log with
// another component's, in the order they were made.
void SetLogEcho(void (*echo)(const std::string& line));
// Off for benchmarks: no log, and the records handed in are not inspected.
void SetLogging(bool on);
uint32_t Calls(Slot slot);  // counted even with the log off

}  // namespace fake_sfman
