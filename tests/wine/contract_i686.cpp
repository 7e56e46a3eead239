// SPDX-License-Identifier: MIT
// Compiled for the 32-bit Windows target only: the manager contract's
// records and table have the layout that SFMAN32.DLL and its callers share,
// with 4-byte addresses and the caller-cleans convention.
#include <type_traits>

#include "sfman_h.h"

static_assert(YAV_SF_32BIT == 1, "the 32-bit layout checks in sfman_h.h must be active");
static_assert(sizeof(void*) == 4);
static_assert(sizeof(TSFDeviceCaps) == 104 && offsetof(TSFDeviceCaps, Name) == 22);
static_assert(sizeof(TSFLocation) == 4 && offsetof(TSFLocation, Preset) == 2);
static_assert(sizeof(TSFNameBuffer) == 16 && offsetof(TSFNameBuffer, Text) == 4 &&
              offsetof(TSFNameBuffer, Length) == 8);
static_assert(sizeof(TSFManagerApi) == 68);
static_assert(offsetof(TSFManagerApi, SfGetDeviceCount) == 0);
static_assert(offsetof(TSFManagerApi, SfGetDeviceCaps) == 4);
static_assert(offsetof(TSFManagerApi, SfOpen) == 16);
static_assert(offsetof(TSFManagerApi, SfClose) == 20);
static_assert(offsetof(TSFManagerApi, SfQueryBank) == 24);
static_assert(offsetof(TSFManagerApi, SfGetBankName) == 48);
static_assert(offsetof(TSFManagerApi, SfGetPresetName) == 64);
// cdecl: the entry and the table functions have the caller-cleans type.
static_assert(std::is_same_v<TSFManagerEntry, int32_t(__cdecl*)(uint32_t, TSFManagerApi**)>);
static_assert(std::is_same_v<TSfOpen, int32_t(__cdecl*)(uint16_t)>);
static_assert(!std::is_same_v<TSfOpen, int32_t(__stdcall*)(uint16_t)>);
