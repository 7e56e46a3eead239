// SPDX-License-Identifier: MIT
// The fake SoundFont manager: the manager's side of the contract, answering as
// the test has scripted it. Single-threaded, like its callers.
#include "fake_sfman.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>

#include "sfman_h.h"

namespace fake_sfman {
namespace {

// Plays the SoundFont manager's library for tests: a caller reaches Entry through the exported
// cell, gets g_table and calls its functions, which answer from one shared State that the setters
// fill in. A query logs itself, asks Answer for the scripted result, which also counts the call,
// and writes its output only if Writes allows. What the caller handed in is captured before any
// output overwrites it. Slot values index the per-slot arrays, so kSlots must equal the number of
// Slot enumerators.
constexpr size_t kSlots = 8;

struct Device {
    NameField field{};
    std::map<uint16_t, std::string> banks;                         // in use, with names
    std::map<std::pair<uint16_t, uint16_t>, std::string> presets;  // (bank, preset)
    // Looked up before banks, so a scripted value wins even for a bank in use.
    std::map<uint16_t, uint16_t> bankCells;
};

struct State {
    std::vector<Device> devices;
    std::optional<uint16_t> count;
    std::optional<std::pair<uint32_t, uint16_t>> countChange;
    std::array<std::optional<int32_t>, kSlots> answer{};
    std::array<uint32_t, kSlots> calls{};
    std::map<std::pair<size_t, uint32_t>, int32_t> callAnswers;
    std::map<std::pair<size_t, uint16_t>, int32_t> deviceAnswers;
    bool writeOnFailure = false;
    bool storesTable = true;
    bool leavesCell = false;
    TextAddress where = TextAddress::Caller;
    std::optional<uint32_t> third;
    bool fillCaller = false;
    NameRecordSeen nameSeen;
    bool capsClear = false;
    uint16_t countSeen = 0;
    uint32_t version = 0;
    bool logging = true;
    void (*echo)(const std::string&) = nullptr;
    std::vector<std::string> log;
    std::string own;  // the library's own text buffer
};

State& S() {
    static State s;
    return s;
}

// The pointer goes into the vector and is good only until devices is resized; null means the index
// is not there.
Device* Dev(uint16_t index) { return index < S().devices.size() ? &S().devices[index] : nullptr; }

// Counts the call and gives its scripted answer; `fallback` is the fake's own
// answer when nothing is scripted.
int32_t Answer(Slot slot, std::optional<uint16_t> device, int32_t fallback = 0) {
    State& s = S();
    const size_t k = static_cast<size_t>(slot);
    // Raised before the lookup, so the first call is number 1 and an answer set for call 3 meets
    // the third call.
    const uint32_t nth = ++s.calls[k];
    if (auto it = s.callAnswers.find({k, nth}); it != s.callAnswers.end()) return it->second;
    if (device) {
        if (auto it = s.deviceAnswers.find({k, *device}); it != s.deviceAnswers.end())
            return it->second;
    }
    // A scripted answer replaces the fallback altogether: an unknown device can be made to answer
    // 0, which is why the callers check for the device again before using it.
    return s.answer[k].value_or(fallback);
}

void Note(const char* fn, std::initializer_list<unsigned> args = {}) {
    if (!S().logging) return;
    std::string line = fn;
    line += '(';
    for (const unsigned* a = args.begin(); a != args.end(); ++a) {
        if (a != args.begin()) line += ',';
        line += std::to_string(*a);
    }
    line += ')';
    // Echoed before the push, which moves the text out of line.
    if (S().echo) S().echo(line);
    S().log.push_back(std::move(line));
}

bool Writes(int32_t r) { return r == 0 || S().writeOnFailure; }

int32_t YAV_SFCALL GetDeviceCount(uint16_t* cell) {
    State& s = S();
    s.countSeen = *cell;
    Note("SfGetDeviceCount");
    uint16_t n = s.count ? *s.count : static_cast<uint16_t>(s.devices.size());
    // The change applies to the queries after the K-th.
    if (s.countChange && s.calls[static_cast<size_t>(Slot::DeviceCount)] >= s.countChange->first)
        n = s.countChange->second;
    // Raises the call count, so it must stay below the comparison with countChange, which needs
    // the number of queries made before this one. With a change after 2, the first two queries see
    // 0 and 1, and the third sees 2 and gets the new count.
    const int32_t r = Answer(Slot::DeviceCount, std::nullopt);
    if (Writes(r)) *cell = n;
    return r;
}

int32_t YAV_SFCALL GetDeviceCaps(uint16_t device, TSFDeviceCaps* caps) {
    State& s = S();
    const auto* bytes = reinterpret_cast<const unsigned char*>(caps);
    // Checked before the fill below, which would overwrite what the caller passed.
    if (s.logging)
        s.capsClear = std::all_of(bytes, bytes + sizeof(TSFDeviceCaps),
                                  [](unsigned char b) { return b == 0; });
    Note("SfGetDeviceCaps", {device});
    const Device* d = Dev(device);
    const int32_t r = Answer(Slot::DeviceCaps, device, d ? 0 : kNoSuchDevice);
    // d is tested too, since a script may give 0 for a device that isn't there and has no name to
    // copy.
    if (d && Writes(r)) {
        // The manager fills the whole record; the parts the toolkit ignores
        // carry a pattern so a reader that strays into them shows it.
        std::memset(caps->Head, 'H', sizeof(caps->Head));
        std::memcpy(caps->Name, d->field.data(), sizeof(caps->Name));
        std::memset(caps->Tail, 'T', sizeof(caps->Tail));
    }
    return r;
}

int32_t YAV_SFCALL Open(uint16_t device) {
    Note("SfOpen", {device});
    return Answer(Slot::Open, device, Dev(device) ? 0 : kNoSuchDevice);
}

// Keeps no record of open devices, so a close is judged by the index alone and needs no earlier
// Open.
int32_t YAV_SFCALL Close(uint16_t device) {
    Note("SfClose", {device});
    return Answer(Slot::Close, device, Dev(device) ? 0 : kNoSuchDevice);
}

int32_t YAV_SFCALL QueryBank(uint16_t device, uint16_t* cell) {
    State& s = S();
    // The cell is both input and output: the bank is saved here before the answer replaces it.
    const uint16_t bank = *cell;
    Note("SfQueryBank", {device, bank});
    const Device* d = Dev(device);
    const int32_t r = Answer(Slot::QueryBank, device, d ? 0 : kNoSuchDevice);
    if (s.leavesCell || !Writes(r)) return r;
    if (d == nullptr) {
        *cell = SF_BANK_NOT_IN_USE;
    } else if (auto it = d->bankCells.find(bank); it != d->bankCells.end()) {
        *cell = it->second;
    } else {
        *cell = d->banks.count(bank) ? bank : SF_BANK_NOT_IN_USE;
    }
    return r;
}

// Must run before Deliver, which may change the record. It reads all SF_NAME_BUFFER_SIZE bytes, so
// a non-null text address must point to a buffer of that size, whatever Capacity says.
void See(const TSFLocation* location, const TSFNameBuffer* name) {
    if (!S().logging) return;
    NameRecordSeen& seen = S().nameSeen;
    seen.capacity = name->Capacity;
    seen.textSet = name->Text != nullptr;
    seen.third = name->Length;
    seen.fourth = name->Reserved;
    seen.bank = location->Bank;
    seen.preset = location->Preset;
    if (name->Text != nullptr) {
        seen.byte0 = static_cast<uint8_t>(name->Text[0]);
        seen.byte1023 = static_cast<uint8_t>(name->Text[SF_NAME_CAPACITY]);
        seen.textClear = std::all_of(name->Text, name->Text + SF_NAME_BUFFER_SIZE,
                                     [](char c) { return c == 0; });
    }
}

// Leaves the text where the test has chosen.
void Deliver(const std::string& text, TSFNameBuffer* name) {
    State& s = S();
    switch (s.where) {
        case TextAddress::Caller:
            if (name->Text == nullptr) break;
            if (s.fillCaller) {
                const size_t n = std::min<size_t>(text.size(), SF_NAME_BUFFER_SIZE);
                std::memcpy(name->Text, text.data(), n);
                if (n < SF_NAME_BUFFER_SIZE) name->Text[n] = 0;
            } else {
                // Trusts the capacity it is given, as a manager would.
                const size_t n = std::min<size_t>(text.size(), name->Capacity);
                std::memcpy(name->Text, text.data(), n);
                // The NUL comes on top of the capacity, so the buffer must hold Capacity + 1
                // bytes: with 1023 and a longer text, the text takes bytes 0 to 1022 and the NUL
                // byte 1023.
                name->Text[n] = 0;
            }
            break;
        case TextAddress::Own:
            // Copied rather than pointed at, so the caller gets writable memory and the scripted
            // name stays intact.
            s.own = text;
            name->Text = s.own.data();
            break;
        case TextAddress::Null:
            name->Text = nullptr;
            break;
    }
    if (s.third) name->Length = *s.third;
}

int32_t YAV_SFCALL GetBankName(uint16_t device, TSFLocation* location, TSFNameBuffer* name) {
    See(location, name);
    Note("SfGetBankName", {device, location->Bank});
    const Device* d = Dev(device);
    // A pointer, so a bank with an empty name still counts as named; null means there is no such
    // bank.
    const std::string* text = nullptr;
    if (d) {
        if (auto it = d->banks.find(location->Bank); it != d->banks.end()) text = &it->second;
    }
    const int32_t r = Answer(Slot::BankName, device,
                             d == nullptr ? kNoSuchDevice
                             : text       ? 0
                                          : kNoSuchName);
    if (text && Writes(r)) Deliver(*text, name);
    return r;
}

int32_t YAV_SFCALL GetPresetName(uint16_t device, TSFLocation* location, TSFNameBuffer* name) {
    See(location, name);
    Note("SfGetPresetName", {device, location->Bank, location->Preset});
    const Device* d = Dev(device);
    const std::string* text = nullptr;
    if (d) {
        auto it = d->presets.find({location->Bank, location->Preset});
        if (it != d->presets.end()) text = &it->second;
    }
    const int32_t r = Answer(Slot::PresetName, device,
                             d == nullptr ? kNoSuchDevice
                             : text       ? 0
                                          : kNoSuchName);
    if (text && Writes(r)) Deliver(*text, name);
    return r;
}

// Fills the table places the fake does not play. It is neither logged nor counted, and its answer
// is nonzero.
int32_t YAV_SFCALL Unused() { return 1; }

// Filled by position, so the order is the contract: Open and Close have one signature, as do the
// two name queries, and the compiler would not notice them swapped.
TSFManagerApi g_table = {GetDeviceCount, GetDeviceCaps, Unused, Unused, Open,         Close,
                         QueryBank,      Unused,        Unused, Unused, Unused,       Unused,
                         GetBankName,    Unused,        Unused, Unused, GetPresetName};

int32_t YAV_SFCALL Entry(uint32_t version, TSFManagerApi** api) {
    S().version = version;
    Note("SFManager", {version});
    const int32_t r =
        Answer(Slot::Entry, std::nullopt, version == SFMAN_INTERFACE_VERSION ? 0 : kBadVersion);
    if (r == 0 && S().storesTable) *api = &g_table;
    return r;
}

}  // namespace
}  // namespace fake_sfman

// The export is a cell holding the entry's address.
extern "C" {
// A variable and not a function, so SetExportCellNull can empty it at run time.
__attribute__((visibility("default"))) TSFManagerEntry SFManager = fake_sfman::Entry;
}

namespace fake_sfman {

NameField Field(const std::string& text) {
    NameField f{};
    // No NUL is added: a text of 40 bytes or more fills the field, while "AB" leaves 38 zero bytes
    // after it.
    std::memcpy(f.data(), text.data(), std::min(text.size(), f.size()));
    return f;
}

void Reset() {
    S() = State{};
    // The export cell lies outside State and has to be restored on its own.
    SFManager = Entry;
}

void SetDevices(const std::vector<NameField>& fields) {
    // Banks and presets set before stay with their devices.
    S().devices.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) S().devices[i].field = fields[i];
}

void SetDeviceNames(const std::vector<std::string>& names) {
    std::vector<NameField> fields;
    for (const std::string& n : names) fields.push_back(Field(n));
    SetDevices(fields);
}

// Changes only the number reported: with 2 devices and a count of 5, indexes 2 to 4 still answer
// kNoSuchDevice by default.
void SetCount(uint16_t count) { S().count = count; }
void ChangeCountAfter(uint32_t queries, uint16_t count) { S().countChange = {{queries, count}}; }

void SetAnswer(Slot slot, int32_t result) { S().answer[static_cast<size_t>(slot)] = result; }
void SetAnswerForCall(Slot slot, uint32_t nth, int32_t result) {
    S().callAnswers[{static_cast<size_t>(slot), nth}] = result;
}
void SetAnswerForDevice(Slot slot, uint16_t device, int32_t result) {
    S().deviceAnswers[{static_cast<size_t>(slot), device}] = result;
}
void SetWriteOnFailure(bool on) { S().writeOnFailure = on; }

void SetEntryStoresTable(bool on) { S().storesTable = on; }
void SetExportCellNull(bool on) { SFManager = on ? nullptr : Entry; }

namespace {
Device& Grow(uint16_t device) {
    // Devices skipped over are created as well, with all-NUL names, and raise the default count:
    // device 3 on an empty list makes four.
    if (device >= S().devices.size()) S().devices.resize(device + 1u);
    return S().devices[device];
}
}  // namespace

void SetBank(uint16_t device, uint16_t bank, const std::string& name) {
    Grow(device).banks[bank] = name;
}
void SetPreset(uint16_t device, uint16_t bank, uint16_t preset, const std::string& name) {
    Grow(device).presets[{bank, preset}] = name;
}
void SetQueryBankCell(uint16_t device, uint16_t bank, uint16_t value) {
    Grow(device).bankCells[bank] = value;
}
void SetQueryBankLeavesCell(bool on) { S().leavesCell = on; }

void SetTextAddress(TextAddress where) { S().where = where; }
void SetThirdField(std::optional<uint32_t> value) { S().third = value; }
void SetFillCallerBuffer(bool on) { S().fillCaller = on; }

NameRecordSeen LastNameRecord() { return S().nameSeen; }
bool LastCapsWasClear() { return S().capsClear; }
uint16_t LastCountCellSeen() { return S().countSeen; }
uint32_t LastEntryVersion() { return S().version; }

std::vector<std::string> Log() { return S().log; }
// Call counts stay, so answers set for the n-th call keep their place.
void ClearLog() { S().log.clear(); }
void SetLogEcho(void (*echo)(const std::string& line)) { S().echo = echo; }
void SetLogging(bool on) { S().logging = on; }
uint32_t Calls(Slot slot) { return S().calls[static_cast<size_t>(slot)]; }

}  // namespace fake_sfman
