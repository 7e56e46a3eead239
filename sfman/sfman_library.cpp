// SPDX-License-Identifier: MIT
// Our SoundFont manager library: the exported entry cell, its function table,
// and devices made of SoundFont files (.sf2, .sf3). One table, one device list per process;
// the toolkit calls it from one thread at a time, so nothing here locks.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "device_file.h"
#include "sf2_reader.h"
#include "sfman_errors.h"
#include "sfman_h.h"

namespace yav::sfman {
namespace {

enum class State { Closed, Open, Refused };

// Presets keyed by bank << 16 | preset: sorted keys side by side, so that a
// lookup touches one small contiguous array. The toolkit asks for banks and
// presets 0 to 127, most of them empty: those places are answered from a
// bitmap first, without a search.
class PresetTable {
public:
    void Clear() {
        keys_.clear();
        names_.clear();
        pending_.clear();
        scanned_.reset();
    }
    void Add(uint32_t key, std::string name) { pending_.emplace_back(key, std::move(name)); }
    // Sorts what was added; of equal keys the first added stays. Linear in
    // memory and n log n in time, whatever the files hold.
    void Seal() {
        // Each key with its place in the order added: sorting these sorts by
        // key and keeps the first added of equal keys first.
        std::vector<uint64_t> order(pending_.size());
        for (size_t i = 0; i < pending_.size(); ++i)
            order[i] = uint64_t{pending_[i].first} << 32 | i;
        std::sort(order.begin(), order.end());
        keys_.reserve(pending_.size());
        names_.reserve(pending_.size());
        for (const uint64_t o : order) {
            const auto key = static_cast<uint32_t>(o >> 32);
            if (!keys_.empty() && keys_.back() == key) continue;
            keys_.push_back(key);
            names_.push_back(std::move(pending_[static_cast<uint32_t>(o)].second));
            if (const size_t place = Scanned128(key); place < scanned_.size()) scanned_.set(place);
        }
        pending_.clear();
        pending_.shrink_to_fit();
    }
    const std::string* Find(uint32_t key) const {
        if (const size_t place = Scanned128(key); place < scanned_.size() && !scanned_[place])
            return nullptr;
        const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
        return at != keys_.end() && *at == key ? &names_[static_cast<size_t>(at - keys_.begin())]
                                               : nullptr;
    }

private:
    // The bit of a bank and preset both below 128; past the bitmap for others.
    static size_t Scanned128(uint32_t key) {
        const uint32_t bank = key >> 16, preset = key & 0xFFFFu;
        return bank < 128 && preset < 128 ? bank * 128 + preset : SIZE_MAX;
    }

    std::vector<uint32_t> keys_;
    std::vector<std::string> names_;
    std::vector<std::pair<uint32_t, std::string>> pending_;
    std::bitset<128 * 128> scanned_;
};

struct Device {
    DeviceEntry Config;
    State Now = State::Closed;
    int32_t Held = kOk;                     // the answer of a refused device
    std::string Why;                        // and what was wrong, as reported
    std::map<uint16_t, std::string> Banks;  // bank in use -> its name
    PresetTable Presets;
};

// At namespace scope, not in a function: a name query, asked 16,384 times
// for one device's list, then pays no guard for it.
std::vector<Device> TheDevices;
std::vector<Device>& Devices() { return TheDevices; }

bool Loaded = false;
std::string DeviceFilePath;  // the device file the devices came from; empty for the default

// A refusal the user would otherwise not see: one line on standard error.
// Paths come from the device file, so control bytes are shown, not sent.
void Report(const std::string& what) {
    std::fputs(("sfman32: " + Printable(what) + "\n").c_str(), stderr);
}

void Load() {
    auto& devices = Devices();
    for (const Device& d : devices) {
        if (d.Now != State::Closed) return;  // indices must not move under an open device
    }
    devices.clear();
    DeviceSource found = FindDevices();
    for (const std::string& unreadable : found.Unreadable) Report(unreadable);
    DeviceFilePath = std::move(found.Path);
    for (DeviceEntry& config : found.Devices)
        devices.push_back(Device{std::move(config), {}, {}, {}, {}, {}});
    Loaded = true;
}

void LoadIfNeeded(bool again) {
    if (!Loaded || again) Load();
}

int32_t Answer(ReadError e) {
    switch (e) {
        case ReadError::None:
            return kOk;
        case ReadError::Io:
            return kFileUnreadable;
        case ReadError::NotSoundFont:
            return kNotSoundFont;
        case ReadError::Truncated:
            return kTruncated;
        case ReadError::BadVersion:
            return kFileVersion;
        default:
            return kMalformed;
    }
}

std::string BaseName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

Device* Find(uint16_t index) {
    LoadIfNeeded(false);
    return index < TheDevices.size() ? &TheDevices[index] : nullptr;
}

// The device a query may use, or the reason it may not.
int32_t Usable(uint16_t index, Device*& device) {
    device = Find(index);
    if (device == nullptr) return kBadDevice;
    if (device->Now == State::Refused) return device->Held;
    if (device->Now != State::Open) return kNotOpen;
    return kOk;
}

int32_t Open(Device& d) {
    d.Banks.clear();
    d.Presets.Clear();
    if (!d.Config.Problem.empty()) {
        d.Held = kDeviceFile;
        // The default device comes from no device file: nothing to name then.
        d.Why =
            DeviceFilePath.empty() ? d.Config.Problem : DeviceFilePath + ": " + d.Config.Problem;
    } else {
        d.Held = kOk;
        for (const SoundFontRef& file : d.Config.Files) {
            ReadResult r = ReadSoundFontFile(file.Path);
            if (!r.Ok()) {
                d.Held = Answer(r.Error);
                d.Why = file.Path + ": " + r.Message;
                break;
            }
            const std::string bankName = r.Font.Name.empty() ? BaseName(file.Path) : r.Font.Name;
            for (Preset& p : r.Font.Presets) {
                const uint32_t bank = uint32_t{p.Bank} + file.StartBank;
                // 65535 is the "not in use" answer, so no preset can live there.
                if (bank >= SF_BANK_NOT_IN_USE) continue;
                // The first file, and within it the first record, wins a place.
                d.Presets.Add((bank << 16) | p.Number, std::move(p.Name));
                d.Banks.emplace(static_cast<uint16_t>(bank), bankName);
            }
        }
    }
    if (d.Held != kOk) {
        d.Banks.clear();
        d.Presets.Clear();
        d.Now = State::Refused;
        Report(d.Why);
        return d.Held;
    }
    d.Presets.Seal();
    d.Why.clear();
    d.Now = State::Open;
    return kOk;
}

int32_t PutName(const std::string& name, TSFNameBuffer* out) {
    uint32_t n = name.size() < out->Capacity ? static_cast<uint32_t>(name.size()) : out->Capacity;
    std::memcpy(out->Text, name.data(), n);
    out->Text[n] = '\0';
    out->Length = n + 1;
    return kOk;
}

// A table function must never let an exception out to its caller.
template <class F>
int32_t Guarded(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kMalformed;
    }
}

int32_t YAV_SFCALL SfGetDeviceCount(uint16_t* Count) {
    return Guarded([&]() -> int32_t {
        if (Count == nullptr) return kBadArgument;
        LoadIfNeeded(false);
        *Count = static_cast<uint16_t>(Devices().size());
        return kOk;
    });
}

int32_t YAV_SFCALL SfGetDeviceCaps(uint16_t Index, TSFDeviceCaps* Caps) {
    return Guarded([&]() -> int32_t {
        if (Caps == nullptr) return kBadArgument;
        const Device* d = Find(Index);
        if (d == nullptr) return kBadDevice;
        std::memset(Caps, 0, sizeof *Caps);
        // A name that fills the field carries no NUL, as the record allows.
        const std::string& name = d->Config.Name;
        std::memcpy(Caps->Name, name.data(),
                    name.size() < sizeof Caps->Name ? name.size() : sizeof Caps->Name);
        return kOk;
    });
}

int32_t YAV_SFCALL SfOpen(uint16_t Index) {
    return Guarded([&]() -> int32_t {
        Device* d = Find(Index);
        if (d == nullptr) return kBadDevice;
        if (d->Now == State::Open) return kOk;
        return Open(*d);
    });
}

int32_t YAV_SFCALL SfClose(uint16_t Index) {
    return Guarded([&]() -> int32_t {
        Device* d = Find(Index);
        if (d == nullptr) return kBadDevice;
        if (d->Now == State::Closed) return kNotOpen;
        d->Now = State::Closed;
        d->Held = kOk;
        d->Why.clear();
        d->Banks.clear();
        d->Presets.Clear();
        return kOk;
    });
}

int32_t YAV_SFCALL SfQueryBank(uint16_t Index, uint16_t* Bank) {
    return Guarded([&]() -> int32_t {
        if (Bank == nullptr) return kBadArgument;
        Device* d = nullptr;
        const int32_t r = Usable(Index, d);
        if (r != kOk || d->Banks.count(*Bank) == 0) *Bank = SF_BANK_NOT_IN_USE;
        return r;
    });
}

bool BadBuffer(const TSFLocation* Location, const TSFNameBuffer* Name) {
    return Location == nullptr || Name == nullptr || Name->Text == nullptr;
}

int32_t YAV_SFCALL SfGetBankName(uint16_t Index, TSFLocation* Location, TSFNameBuffer* Name) {
    return Guarded([&]() -> int32_t {
        if (BadBuffer(Location, Name)) return kBadArgument;
        Device* d = nullptr;
        if (const int32_t r = Usable(Index, d); r != kOk) return r;
        const auto it = d->Banks.find(Location->Bank);
        if (it == d->Banks.end()) return kBankNotInUse;
        return PutName(it->second, Name);
    });
}

int32_t YAV_SFCALL SfGetPresetName(uint16_t Index, TSFLocation* Location, TSFNameBuffer* Name) {
    return Guarded([&]() -> int32_t {
        if (BadBuffer(Location, Name)) return kBadArgument;
        Device* d = nullptr;
        if (const int32_t r = Usable(Index, d); r != kOk) return r;
        const std::string* name =
            d->Presets.Find((uint32_t{Location->Bank} << 16) | Location->Preset);
        if (name == nullptr) return kPresetNotFound;
        return PutName(*name, Name);
    });
}

int32_t YAV_SFCALL NotSupported() { return kNotSupported; }

TSFManagerApi Table = {
    SfGetDeviceCount, SfGetDeviceCaps, NotSupported, NotSupported, SfOpen,          SfClose,
    SfQueryBank,      NotSupported,    NotSupported, NotSupported, NotSupported,    NotSupported,
    SfGetBankName,    NotSupported,    NotSupported, NotSupported, SfGetPresetName,
};

int32_t YAV_SFCALL Entry(uint32_t Version, TSFManagerApi** Api) {
    return Guarded([&]() -> int32_t {
        if (Version != SFMAN_INTERFACE_VERSION) return kBadVersion;
        if (Api == nullptr) return kBadArgument;
        // Each binding sees the device file as it is now.
        LoadIfNeeded(true);
        *Api = &Table;
        return kOk;
    });
}

}  // namespace
}  // namespace yav::sfman

YAV_SF_EXPORT const TSFManagerEntry SFManager = yav::sfman::Entry;
