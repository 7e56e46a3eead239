// SPDX-License-Identifier: MIT
#include "YAV_SFManager.h"

#include <cstring>

#include "YAV_DeviceNames.h"

namespace {
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(v); }
}  // namespace

TYAV_SFManager::TYAV_SFManager() { Initialize(); }

TYAV_SFManager::~TYAV_SFManager() {
    if (IsDeviceOpen()) CloseDevice();
    if (LibraryHandle != nullptr) FreeLibrary(LibraryHandle);
}

int32_t TYAV_SFManager::LoadManagerLibrary() {
    if (LibraryHandle != nullptr) FreeLibrary(LibraryHandle);
    LibraryHandle = nullptr;
    // The table and the export cell died with the library: unbound until
    // BindManager binds again.
    Api = nullptr;
    EntryPoint = nullptr;
    BindResult = YAV_ERR_NOSFMANAGER;
    LibraryHandle = LoadLibraryA(SFMAN_LIBRARY_NAME);
    return LibraryHandle == nullptr ? 1 : 0;
}

int32_t TYAV_SFManager::BindManager() {
    LoadManagerLibrary();
    // Without a library there is nothing to search; asking the loader with a
    // null module would search the program itself.
    EntryPoint =
        LibraryHandle == nullptr
            ? nullptr
            : reinterpret_cast<TSFManagerEntry*>(GetProcAddress(LibraryHandle, SFMAN_EXPORT_NAME));
    // An export whose cell names no function is as good as no export.
    if (EntryPoint == nullptr || *EntryPoint == nullptr) {
        EntryPoint = nullptr;
        return BindResult = YAV_ERR_NOSFMANAGER;
    }
    const int32_t r = (*EntryPoint)(SFMAN_INTERFACE_VERSION, &Api);
    // A refusal, or an acceptance that stored no table, leaves nothing to call.
    if (r != 0 || Api == nullptr) {
        Api = nullptr;
        return BindResult = YAV_ERR_SFMANAGERINIT;
    }
    return BindResult = YAV_OK;
}

int32_t TYAV_SFManager::Initialize() { return BindManager(); }

bool TYAV_SFManager::Unbound() {
    if (Api != nullptr) return false;
    LastError = BindResult;
    return true;
}

int32_t TYAV_SFManager::GetNumDevices() {
    if (Unbound()) return 0;
    // Preset, so that a refused query counts no devices rather than garbage.
    uint16_t count = 0;
    LastError = Api->SfGetDeviceCount(&count);
    return count;
}

int32_t TYAV_SFManager::GetDeviceList(StringArray& List, bool WithNumbers) {
    List.clear();
    for (int32_t i = 0; i < GetNumDevices(); ++i) {
        TSFDeviceCaps caps{};
        const int32_t r = GetDeviceCaps(i, &caps);
        LastError = r;
        if (r != YAV_OK) return YAV_ERR_FAILED;
        List.push_back(
            yav::names::Entry(i, yav::names::FromField(caps.Name, sizeof(caps.Name)), WithNumbers));
    }
    return YAV_OK;
}

int32_t TYAV_SFManager::OpenDevice(int32_t Index) {
    // The count is asked first, also for a negative index.
    if (Index >= GetNumDevices() || Index < 0) return YAV_ERR_SFBADDEVICE;
    if (IsDeviceOpen()) CloseDevice();
    // Marked open before the manager answers, and left so when it refuses.
    DeviceIndex = Index;
    IsOpen = true;
    if (Unbound()) return YAV_ERR_FAILED;
    LastError = Api->SfOpen(Low16(Index));
    return LastError != 0 ? YAV_ERR_FAILED : YAV_OK;
}

int32_t TYAV_SFManager::CloseDevice() {
    const int32_t index = DeviceIndex;
    DeviceIndex = -1;
    IsOpen = false;
    if (Unbound()) return YAV_ERR_FAILED;
    LastError = Api->SfClose(Low16(index));
    return LastError != 0 ? YAV_ERR_FAILED : YAV_OK;
}

int32_t TYAV_SFManager::CheckBank(int32_t Bank) {
    if (Unbound()) return -1;
    uint16_t cell = Low16(Bank);
    LastError = Api->SfQueryBank(Low16(DeviceIndex), &cell);
    return cell == SF_BANK_NOT_IN_USE ? -1 : cell;
}

int32_t TYAV_SFManager::QueryName(TSfGetBankName fn, TSFLocation location, bool presetRule,
                                  std::string& Name) {
    char* const text = NameText;
    text[0] = 0;
    text[SF_NAME_CAPACITY] = 0;
    TSFNameBuffer buffer{};
    buffer.Capacity = SF_NAME_CAPACITY;
    buffer.Text = text;
    Name.clear();
    if (Unbound()) return YAV_ERR_FAILED;
    LastError = fn(Low16(DeviceIndex), &location, &buffer);
    if (LastError != 0) return YAV_ERR_FAILED;
    if (presetRule && !(buffer.Length > 1 || text[0] != 0)) return YAV_OK;
    // The manager may have pointed us at a buffer of its own: read it with
    // the same bound as ours.
    if (buffer.Text != nullptr) Name.assign(buffer.Text, strnlen(buffer.Text, SF_NAME_CAPACITY));
    return YAV_OK;
}

int32_t TYAV_SFManager::GetBankName(int32_t Bank, std::string& Name) {
    return QueryName(Api ? Api->SfGetBankName : nullptr, TSFLocation{Low16(Bank), 0}, false, Name);
}

int32_t TYAV_SFManager::GetPresetName(int32_t Bank, int32_t Preset, std::string& Name) {
    return QueryName(Api ? Api->SfGetPresetName : nullptr, TSFLocation{Low16(Bank), Low16(Preset)},
                     true, Name);
}

int32_t TYAV_SFManager::GetDeviceCaps(int32_t Index, TSFDeviceCaps* Caps) {
    if (Unbound()) return YAV_ERR_FAILED;
    LastError = Api->SfGetDeviceCaps(Low16(Index), Caps);
    return LastError != 0 ? YAV_ERR_FAILED : YAV_OK;
}

int32_t TYAV_SFManager::GetDeviceName(int32_t Index, std::string& Name) {
    TSFDeviceCaps caps{};
    const int32_t r = GetDeviceCaps(Index, &caps);
    if (r == YAV_OK) Name = yav::names::FromField(caps.Name, sizeof(caps.Name));
    return r;
}

int32_t TYAV_SFManager::FindDevice(const std::string& Name, int32_t& Index) {
    return yav::names::Find(
        GetNumDevices(), [this](int32_t i, std::string& n) { return GetDeviceName(i, n); }, Name,
        Index);
}
