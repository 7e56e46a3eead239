// SPDX-License-Identifier: MIT
// The SoundFont 2 records this tree reads and writes: each record's size and
// the offset of every field in it, little-endian and unaligned as stored.
// The reader, the synthesizer's file callbacks and the tests' writer all take
// their layout from here. The records are read from bytes, never overlaid
// by structs: their 32-bit fields sit at offsets a struct would pad around.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yav::sfman::layout {

// A chunk: a 4-byte id and a 32-bit size, then the body; a LIST's body
// starts with its 4-byte type. An odd-sized body is followed by a pad byte.
inline constexpr uint32_t kChunkHeader = 8;
inline constexpr uint32_t kIdSize = 4;
inline constexpr uint32_t kRiffHeader = kChunkHeader + kIdSize;  // RIFF, size, 'sfbk'

// Names in preset, instrument and sample headers: 20 bytes, NUL-padded, or
// without a NUL when the name fills the field.
inline constexpr uint32_t kNameSize = 20;

// ifil: the version, major then minor.
namespace ifil {
inline constexpr uint32_t kSize = 4;
inline constexpr uint32_t kMajor = 0, kMinor = 2;
}  // namespace ifil

// phdr: a preset header.
namespace phdr {
inline constexpr uint32_t kName = 0;
inline constexpr uint32_t kPreset = kName + kNameSize;  // 16-bit preset number
inline constexpr uint32_t kBank = kPreset + 2;          // 16-bit bank
inline constexpr uint32_t kBag = kBank + 2;             // 16-bit index of its first bag
inline constexpr uint32_t kLibrary = kBag + 2;          // three 32-bit fields, unused
inline constexpr uint32_t kGenre = kLibrary + 4;
inline constexpr uint32_t kMorphology = kGenre + 4;
inline constexpr uint32_t kSize = kMorphology + 4;
static_assert(kSize == 38);
}  // namespace phdr

// inst: an instrument header.
namespace inst {
inline constexpr uint32_t kName = 0;
inline constexpr uint32_t kBag = kName + kNameSize;  // 16-bit index of its first bag
inline constexpr uint32_t kSize = kBag + 2;
static_assert(kSize == 22);
}  // namespace inst

// pbag and ibag: a zone, by where its generators and modulators start.
namespace bag {
inline constexpr uint32_t kGenerator = 0;               // 16-bit index into pgen or igen
inline constexpr uint32_t kModulator = kGenerator + 2;  // 16-bit index into pmod or imod
inline constexpr uint32_t kSize = kModulator + 2;
static_assert(kSize == 4);
}  // namespace bag

// pmod and imod: a modulator; none of its fields is read.
namespace mod {
inline constexpr uint32_t kSource = 0, kDestination = 2, kAmount = 4, kAmountSource = 6,
                          kTransform = 8;
inline constexpr uint32_t kSize = kTransform + 2;
static_assert(kSize == 10);
}  // namespace mod

// pgen and igen: a generator, its kind and a 16-bit amount.
namespace gen {
inline constexpr uint32_t kOperator = 0;
inline constexpr uint32_t kAmount = kOperator + 2;
inline constexpr uint32_t kSize = kAmount + 2;
static_assert(kSize == 4);
// The kinds that name what a zone plays, and a few the tests write.
inline constexpr uint16_t kReverbSend = 16, kPan = 17, kInstrument = 41, kKeyRange = 43,
                          kSampleId = 53;
}  // namespace gen

// shdr: a sample header. Positions count 16-bit sample points, or bytes for
// compressed samples.
namespace shdr {
inline constexpr uint32_t kName = 0;
inline constexpr uint32_t kStart = kName + kNameSize;  // 32-bit fields
inline constexpr uint32_t kEnd = kStart + 4;
inline constexpr uint32_t kLoopStart = kEnd + 4;
inline constexpr uint32_t kLoopEnd = kLoopStart + 4;
inline constexpr uint32_t kSampleRate = kLoopEnd + 4;
inline constexpr uint32_t kOriginalPitch = kSampleRate + 4;       // 8-bit
inline constexpr uint32_t kPitchCorrection = kOriginalPitch + 1;  // 8-bit
inline constexpr uint32_t kLink = kPitchCorrection + 1;           // 16-bit
inline constexpr uint32_t kType = kLink + 2;                      // 16-bit
inline constexpr uint32_t kSize = kType + 2;
static_assert(kSize == 46);
inline constexpr uint16_t kMono = 0x0001, kCompressed = 0x0010, kRom = 0x8000;  // kType bits
}  // namespace shdr

inline uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace yav::sfman::layout
