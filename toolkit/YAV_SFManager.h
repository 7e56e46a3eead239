// SPDX-License-Identifier: MIT
// Access to the SoundFont manager library: binding, device list and lookup,
// one open device, and the names of its banks and presets.
#pragma once

#include <cstdint>
#include <string>

#include "YAV_Defines.h"
#include "sfman_h.h"
#include "yav/platform.h"

class YAV_API TYAV_SFManager : public TObject {
public:
    TYAV_SFManager();
    ~TYAV_SFManager() override;

    int32_t LoadManagerLibrary();
    int32_t BindManager();
    int32_t Initialize();
    int32_t GetNumDevices();
    int32_t GetDeviceList(StringArray& List, bool WithNumbers);
    int32_t OpenDevice(int32_t Index);
    int32_t CloseDevice();
    bool IsDeviceOpen() const { return IsOpen; }
    int32_t CheckBank(int32_t Bank);
    int32_t GetBankName(int32_t Bank, std::string& Name);
    int32_t GetPresetName(int32_t Bank, int32_t Preset, std::string& Name);
    int32_t GetDeviceCaps(int32_t Index, TSFDeviceCaps* Caps);
    int32_t GetDeviceName(int32_t Index, std::string& Name);
    int32_t FindDevice(const std::string& Name, int32_t& Index);

    HMODULE LibraryHandle = nullptr;
    TSFManagerEntry* EntryPoint = nullptr;  // the exported cell
    TSFManagerApi* Api = nullptr;
    int32_t DeviceIndex = -1;
    bool IsOpen = false;
    int32_t LastError = 0;

private:
    // Without a function table every manager call answers this instead.
    bool Unbound();
    int32_t QueryName(TSfGetBankName fn, TSFLocation location, bool presetRule, std::string& Name);

    int32_t BindResult = YAV_ERR_NOSFMANAGER;
    // The text buffer of the name queries. Kept with the object rather than
    // cleared whole on every one of thousands of queries: zeroed once, it
    // never holds anything but names this manager wrote.
    char NameText[SF_NAME_BUFFER_SIZE] = {};
};
