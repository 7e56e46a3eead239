// SPDX-License-Identifier: MIT
// The SoundFont manager library's side of its contract with the toolkit:
// export, interface version, calling convention, function table and records.
// Declarations only. Both the toolkit and our own manager library use this one
// header, so the two sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_M_IX86) || defined(__i386__)
#define YAV_SFCALL __cdecl
#define YAV_SF_32BIT 1
#else
// Other targets use their C calling convention.
#define YAV_SFCALL
#define YAV_SF_32BIT 0
#endif

#if defined(_WIN32)
#define YAV_SF_EXPORT extern "C" __declspec(dllexport)
#else
#define YAV_SF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// File name the toolkit asks the loader for.
inline constexpr const char* SFMAN_LIBRARY_NAME = "SFMAN32.DLL";
// Exported name of the cell that holds the entry function's address.
inline constexpr const char* SFMAN_EXPORT_NAME = "SFManager";
// Interface version: 1 in the high and 1 in the low 16 bits.
inline constexpr uint32_t SFMAN_INTERFACE_VERSION = 0x00010001u;

inline constexpr uint32_t SF_NAME_CAPACITY = 1023;  // characters, the NUL not counted
inline constexpr uint32_t SF_NAME_BUFFER_SIZE = 1024;
inline constexpr uint16_t SF_BANK_NOT_IN_USE = 0xFFFF;

// Device capability record: the caller reserves 104 bytes, and only the
// 40-byte name at offset 22 is read by the toolkit.
struct TSFDeviceCaps {
    uint8_t Head[22];
    char Name[40];
    uint8_t Tail[42];
};
static_assert(sizeof(TSFDeviceCaps) == 104);
static_assert(offsetof(TSFDeviceCaps, Name) == 22);

// Bank and preset numbers.
struct TSFLocation {
    uint16_t Bank;
    uint16_t Preset;  // set for the preset-name query only
};
static_assert(sizeof(TSFLocation) == 4);
static_assert(offsetof(TSFLocation, Preset) == 2);

// Description of a caller-supplied text buffer.
struct TSFNameBuffer {
    uint32_t Capacity;  // always SF_NAME_CAPACITY
    char* Text;         // the manager may point this at a buffer of its own
    uint32_t Length;    // may be filled by the manager
    uint32_t Reserved;
};
#if YAV_SF_32BIT
static_assert(sizeof(TSFNameBuffer) == 16);
static_assert(offsetof(TSFNameBuffer, Text) == 4);
static_assert(offsetof(TSFNameBuffer, Length) == 8);
static_assert(offsetof(TSFNameBuffer, Reserved) == 12);
#endif

// Table functions. Every 16-bit argument travels in a full slot; each
// function answers 0 on success.
using TSfGetDeviceCount = int32_t(YAV_SFCALL*)(uint16_t* Count);
using TSfGetDeviceCaps = int32_t(YAV_SFCALL*)(uint16_t Device, TSFDeviceCaps* Caps);
using TSfOpen = int32_t(YAV_SFCALL*)(uint16_t Device);
using TSfClose = int32_t(YAV_SFCALL*)(uint16_t Device);
using TSfQueryBank = int32_t(YAV_SFCALL*)(uint16_t Device, uint16_t* Bank);
using TSfGetBankName = int32_t(YAV_SFCALL*)(uint16_t Device, TSFLocation* Location,
                                            TSFNameBuffer* Name);
using TSfGetPresetName = int32_t(YAV_SFCALL*)(uint16_t Device, TSFLocation* Location,
                                              TSFNameBuffer* Name);
// Slots the toolkit never calls. With the caller cleaning the stack, a
// function of this type may be called with any arguments.
using TSfReserved = int32_t(YAV_SFCALL*)();

// The function table: slot k at byte offset k times the address size.
struct TSFManagerApi {
    TSfGetDeviceCount SfGetDeviceCount;  // 0
    TSfGetDeviceCaps SfGetDeviceCaps;    // 1
    TSfReserved Reserved2;
    TSfReserved Reserved3;
    TSfOpen SfOpen;            // 4
    TSfClose SfClose;          // 5
    TSfQueryBank SfQueryBank;  // 6
    TSfReserved Reserved7;
    TSfReserved Reserved8;
    TSfReserved Reserved9;
    TSfReserved Reserved10;
    TSfReserved Reserved11;
    TSfGetBankName SfGetBankName;  // 12
    TSfReserved Reserved13;
    TSfReserved Reserved14;
    TSfReserved Reserved15;
    TSfGetPresetName SfGetPresetName;  // 16
};
static_assert(sizeof(TSFManagerApi) == 17 * sizeof(void*));
static_assert(offsetof(TSFManagerApi, SfGetDeviceCaps) == 1 * sizeof(void*));
static_assert(offsetof(TSFManagerApi, SfOpen) == 4 * sizeof(void*));
static_assert(offsetof(TSFManagerApi, SfClose) == 5 * sizeof(void*));
static_assert(offsetof(TSFManagerApi, SfQueryBank) == 6 * sizeof(void*));
static_assert(offsetof(TSFManagerApi, SfGetBankName) == 12 * sizeof(void*));
static_assert(offsetof(TSFManagerApi, SfGetPresetName) == 16 * sizeof(void*));
#if YAV_SF_32BIT
static_assert(offsetof(TSFManagerApi, SfGetPresetName) == 64);
#endif

// The entry function: takes the requested version and the cell that receives
// the table's address; 0 means the version was accepted.
using TSFManagerEntry = int32_t(YAV_SFCALL*)(uint32_t Version, TSFManagerApi** Api);
// The export "SFManager" is a cell of type TSFManagerEntry inside the library.
