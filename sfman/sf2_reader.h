// SPDX-License-Identifier: MIT
// A metadata-only SoundFont 2 reader: the RIFF structure, the INFO list and
// the whole preset data (headers, bags, generators, modulators, sample
// headers), checked as a synthesizer would need it. Sample data is stepped
// over, never read, so opening a large SoundFont costs what its metadata costs.
// Version 3 files (compressed samples) have the same metadata and are read
// the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sf2_layout.h"

namespace yav::sfman {

// Random-access bytes: a file on disk, or memory for tests and fuzzing.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly n bytes at offset; false when they are not all there.
    virtual bool Read(uint64_t offset, void* dst, size_t n) = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, size_t size)
        : data_(static_cast<const unsigned char*>(data)), length_(size) {}
    uint64_t Size() const override { return length_; }
    bool Read(uint64_t offset, void* dst, size_t n) override;

private:
    const unsigned char* data_;
    size_t length_;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool IsOpen() const { return file_ != nullptr && known_; }
    uint64_t Size() const override { return length_; }
    bool Read(uint64_t offset, void* dst, size_t n) override;

private:
    // Small reads (chunk headers, short chunks) come from a window of the
    // file read at once; large ones go straight to the caller.
    static constexpr size_t kWindowBytes = 16384;

    std::FILE* file_ = nullptr;
    uint64_t length_ = 0;
    bool known_ = false;
    std::unique_ptr<unsigned char[]> window_;
    uint64_t windowAt_ = 0;
    size_t windowSize_ = 0;
};

enum class ReadError {
    None,
    Io,              // the file could not be opened or read
    NotSoundFont,    // not a RIFF file, or a RIFF form other than 'sfbk'
    Truncated,       // the file ends before its RIFF form does
    TrailingData,    // bytes after the RIFF form
    BadChunk,        // a chunk that overruns its parent, a short header, a wrong fixed size
    MissingChunk,    // a required list or chunk is absent
    DuplicateChunk,  // a list or chunk that may appear once appears again
    BadVersion,      // ifil names a version this reader does not know
    BadRecords,      // a record chunk whose size is not a multiple of its record
    NoTerminal,      // a record chunk without its terminal record
    BadBagIndex,     // a preset or instrument header's bag index out of step with the bags
    BadZoneIndex,    // a bag's generator or modulator index out of step with its list
    BadReference,    // a generator naming an instrument or sample that does not exist
    BadSample,       // a sample header reaching outside the sample data
    TooManyPresets,  // more preset headers than a file can usefully hold
};

struct Preset {
    std::string Name;  // the 20-byte field up to its first NUL, bytes as stored
    uint16_t Number = 0;
    uint16_t Bank = 0;
};

struct SoundFont {
    uint16_t VersionMajor = 0;
    uint16_t VersionMinor = 0;
    std::string Name;             // INAM up to its first NUL; empty when there is none
    std::vector<Preset> Presets;  // in file order, the terminal record left out
};

struct ReadResult {
    ReadError Error = ReadError::None;
    std::string Message;  // what is wrong and where, for a refused file
    SoundFont Font;
    bool Ok() const { return Error == ReadError::None; }
};

inline constexpr uint32_t kMaxInfoTextSize = 256;
// Presets are kept in memory, so their number is bounded: a 16-bit bank and
// a 16-bit number give no more places than this, and bag indices are 16-bit.
inline constexpr size_t kMaxPresets = 65536;
// The largest preset header chunk read: that many presets and the terminal.
inline constexpr uint64_t kMaxPresetHeaderBytes = (kMaxPresets + 1) * layout::phdr::kSize;

using FourCC = std::array<char, 4>;

struct Chunk {
    FourCC Id{};
    uint32_t Size = 0;
    uint64_t Body = 0;  // offset of the first byte after the 8-byte header
};

// The chunks that fill [begin, end) of a parent, one at a time. Each chunk's
// size is checked against what its parent has left before it is handed out.
// After an odd-sized chunk the pad byte is assumed, as ever, unless the
// padded reading cannot be right and the unpadded one can: the chunk closes
// its parent exactly, or a well-formed header follows it at once. The
// writers of .sf3 files leave the pad out; their sizes agree with the
// unpadded reading.
class ChunkWalker {
public:
    enum class Stop {
        None,        // still walking
        End,         // the chunks filled the parent exactly
        StrayBytes,  // fewer bytes than a chunk header are left
        Overrun,     // the chunk last handed to Next is larger than what is left
        Unreadable,  // a read failed
    };
    ChunkWalker(ByteSource& source, uint64_t begin, uint64_t end)
        : source_(source), next_(begin), end_(end) {}

    // The next chunk; false once the walk stops. On Overrun `c` is the chunk
    // that does not fit.
    bool Next(Chunk& c);
    Stop Stopped() const { return stop_; }
    uint64_t End() const { return end_; }
    // Where the walk stopped: the chunk or the stray bytes, or the failed read.
    uint64_t StoppedAt() const { return stoppedAt_; }
    size_t FailedReadSize() const { return failedRead_; }

private:
    bool Read(uint64_t offset, void* dst, size_t n);
    std::optional<bool> HeaderAt(uint64_t pos);
    bool AfterOdd(uint64_t unpadded);

    ByteSource& source_;
    uint64_t next_;  // where the next chunk's header starts
    uint64_t end_;
    Stop stop_ = Stop::None;
    uint64_t stoppedAt_ = 0;
    size_t failedRead_ = 0;
};

// The preset header chunk as the reader finds it, in a file laid out as a
// SoundFont that far: a RIFF 'sfbk' form (cut short or not), its pdta list
// and the phdr chunk in it. Nothing else is checked; empty when there is no
// such chunk.
std::optional<Chunk> FindPresetHeaders(ByteSource& source);

// Never throws except std::bad_alloc, whose size the file's metadata bounds.
ReadResult ReadSoundFont(ByteSource& source);
ReadResult ReadSoundFontFile(const std::string& path);

}  // namespace yav::sfman
