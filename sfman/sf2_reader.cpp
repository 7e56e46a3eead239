#include "sf2_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "sfman_platform.h"

namespace sfman {

bool MemorySource::Read(uint64_t offset, void* dst, size_t n) {
    if (offset > Length || n > Length - offset) return false;
    if (n != 0) std::memcpy(dst, Data + offset, n);
    return true;
}

// C streams rather than iostreams: a library's first iostream costs more
// than reading a SoundFont's whole metadata.
FileSource::FileSource(const std::string& path) : File(OpenForReading(path)) {
    Known = File != nullptr && FileLength(File, Length);
}

FileSource::~FileSource() {
    if (File != nullptr) std::fclose(File);
}

bool FileSource::Read(uint64_t offset, void* dst, size_t n) {
    if (!Known || offset > Length || n > Length - offset) return false;
    if (n == 0) return true;
    return SeekTo(File, offset) && std::fread(dst, 1, n, File) == n;
}

namespace {

using FourCC = std::array<char, 4>;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Is(const FourCC& id, const char* text) { return std::memcmp(id.data(), text, 4) == 0; }

// Ids are shown as they stand when printable, so a message never carries
// control bytes from a hostile file.
std::string Show(const FourCC& id) {
    std::string s = "'";
    for (char c : id) s += (c >= 0x20 && c < 0x7F) ? c : '?';
    return s + "'";
}

std::string TextField(const unsigned char* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

struct Chunk {
    FourCC Id{};
    uint32_t Size = 0;
    uint64_t Body = 0;  // offset of the first byte after the 8-byte header
};

class Reader {
public:
    explicit Reader(ByteSource& source) : Src(source) {}

    ReadResult Run() {
        Top();
        // A refused file hands back nothing of what was read before the fault.
        if (!Result.Ok()) Result.Font = SoundFont{};
        return std::move(Result);
    }

private:
    bool Fail(ReadError e, std::string message) {
        if (Result.Error == ReadError::None) {
            Result.Error = e;
            Result.Message = std::move(message);
        }
        return false;
    }

    bool ReadAt(uint64_t offset, void* dst, size_t n) {
        if (Src.Read(offset, dst, n)) return true;
        return Fail(ReadError::Io, "read of " + std::to_string(n) + " bytes at offset " +
                                       std::to_string(offset) + " failed");
    }

    // Whether [pos, end) starts with a chunk header that could be real: a
    // printable id and a size that fits what is left. Empty when unreadable.
    std::optional<bool> HeaderAt(uint64_t pos, uint64_t end) {
        if (end - pos < 8) return false;
        unsigned char head[8];
        if (!ReadAt(pos, head, sizeof head)) return std::nullopt;
        for (int i = 0; i < 4; ++i) {
            if (head[i] < 0x20 || head[i] >= 0x7F) return false;
        }
        return U32(head + 4) <= end - pos - 8;
    }

    // Where the chunk after an odd-sized one starts. The pad byte is assumed,
    // as ever, unless the padded reading cannot be right and the unpadded one
    // can: the chunk closes its parent exactly, or a well-formed header
    // follows it at once. The writers of .sf3 files leave the pad out; their
    // sizes agree with the unpadded reading.
    bool AfterOdd(const Chunk& c, uint64_t end, uint64_t& next) {
        const uint64_t unpadded = c.Body + c.Size;
        next = unpadded + 1;
        if (unpadded == end) {
            next = end;
            return true;
        }
        if (next == end) return true;
        const std::optional<bool> padded = HeaderAt(next, end);
        if (!padded) return false;
        if (*padded) return true;
        const std::optional<bool> early = HeaderAt(unpadded, end);
        if (!early) return false;
        if (*early) next = unpadded;
        return true;
    }

    // Walks the chunks that fill [begin, end) of the parent named `parent`,
    // calling visit for each after its size has been checked against what
    // the parent has left. Stops at the first refusal.
    template <class Visit>
    bool Walk(uint64_t begin, uint64_t end, const std::string& parent, Visit visit) {
        uint64_t pos = begin;
        while (pos < end) {
            if (end - pos < 8)
                return Fail(ReadError::BadChunk,
                            std::to_string(end - pos) + " stray bytes at the end of " + parent);
            unsigned char head[8];
            if (!ReadAt(pos, head, sizeof head)) return false;
            Chunk c;
            std::memcpy(c.Id.data(), head, 4);
            c.Size = U32(head + 4);
            c.Body = pos + 8;
            const uint64_t left = end - c.Body;
            if (c.Size > left)
                return Fail(ReadError::BadChunk, "chunk " + Show(c.Id) + " of " +
                                                     std::to_string(c.Size) + " bytes overruns " +
                                                     parent + ", which has " +
                                                     std::to_string(left) + " bytes left");
            if (!visit(c)) return false;
            pos = c.Body + c.Size;
            if ((c.Size & 1u) != 0 && !AfterOdd(c, end, pos)) return false;
        }
        return true;
    }

    bool Top() {
        const uint64_t size = Src.Size();
        unsigned char head[12];
        if (size < 12) {
            if (size >= 4 && Src.Read(0, head, 4) && std::memcmp(head, "RIFF", 4) != 0)
                return Fail(ReadError::NotSoundFont, "not a RIFF file");
            return Fail(ReadError::Truncated, "file of " + std::to_string(size) +
                                                  " bytes is too short for a RIFF header");
        }
        if (!ReadAt(0, head, sizeof head)) return false;
        if (std::memcmp(head, "RIFF", 4) != 0)
            return Fail(ReadError::NotSoundFont, "not a RIFF file");
        if (std::memcmp(head + 8, "sfbk", 4) != 0)
            return Fail(ReadError::NotSoundFont, "RIFF form is not 'sfbk'");
        const uint64_t riff = U32(head + 4);
        if (riff < 4) return Fail(ReadError::BadChunk, "RIFF form too small for its type");
        const uint64_t end = 8 + riff;
        if (end > size)
            return Fail(ReadError::Truncated, "file of " + std::to_string(size) +
                                                  " bytes ends before its RIFF form of " +
                                                  std::to_string(end) + " bytes");
        // An odd-sized form may end the file with its pad byte or without it.
        const uint64_t padded = end + (riff & 1u);
        if (size != end && size != padded)
            return Fail(ReadError::TrailingData,
                        std::to_string(size - end) + " bytes follow the RIFF form");

        bool info = false, sdta = false, pdta = false;
        uint64_t pdtaBegin = 0, pdtaEnd = 0;
        const bool walked = Walk(12, end, "the RIFF form", [&](const Chunk& c) {
            if (!Is(c.Id, "LIST")) return true;  // unknown chunks are stepped over
            if (c.Size < 4) return Fail(ReadError::BadChunk, "LIST chunk too small for its type");
            FourCC type;
            if (!ReadAt(c.Body, type.data(), 4)) return false;
            const uint64_t b = c.Body + 4, e = c.Body + c.Size;
            auto once = [&](bool& seen) {
                if (seen) return Fail(ReadError::DuplicateChunk, "second " + Show(type) + " list");
                seen = true;
                return true;
            };
            if (Is(type, "INFO")) return once(info) && Info(b, e);
            if (Is(type, "sdta")) return once(sdta) && Sdta(b, e);
            if (Is(type, "pdta")) {
                pdtaBegin = b;
                pdtaEnd = e;
                return once(pdta);
            }
            return true;
        });
        if (!walked) return false;
        if (!info) return Fail(ReadError::MissingChunk, "no INFO list");
        if (!sdta) return Fail(ReadError::MissingChunk, "no sdta list");
        if (!pdta) return Fail(ReadError::MissingChunk, "no pdta list");
        // After the walk: the sample headers are checked against the sample
        // chunk, wherever the lists stand.
        return Pdta(pdtaBegin, pdtaEnd);
    }

    // Only the sample chunk's header is read; its samples never are.
    bool Sdta(uint64_t begin, uint64_t end) {
        bool smpl = false;
        return Walk(begin, end, "the sdta list", [&](const Chunk& c) {
            if (!Is(c.Id, "smpl")) return true;
            if (smpl) return Fail(ReadError::DuplicateChunk, "second 'smpl' chunk");
            smpl = true;
            SampleBytes = c.Size;
            return true;
        });
    }

    bool Info(uint64_t begin, uint64_t end) {
        bool ifil = false, inam = false;
        const bool walked = Walk(begin, end, "the INFO list", [&](const Chunk& c) {
            if (Is(c.Id, "ifil")) {
                if (ifil) return Fail(ReadError::DuplicateChunk, "second 'ifil' chunk");
                ifil = true;
                if (c.Size != 4)
                    return Fail(ReadError::BadChunk,
                                "'ifil' chunk of " + std::to_string(c.Size) + " bytes, not 4");
                unsigned char v[4];
                if (!ReadAt(c.Body, v, 4)) return false;
                Result.Font.VersionMajor = U16(v);
                Result.Font.VersionMinor = U16(v + 2);
                // 3 is the compressed-sample variant; its metadata is the same.
                if (Result.Font.VersionMajor != 2 && Result.Font.VersionMajor != 3)
                    return Fail(ReadError::BadVersion,
                                "SoundFont version " + std::to_string(Result.Font.VersionMajor) +
                                    "." + std::to_string(Result.Font.VersionMinor) +
                                    " is not supported");
                return true;
            }
            if (Is(c.Id, "INAM")) {
                if (inam) return Fail(ReadError::DuplicateChunk, "second 'INAM' chunk");
                inam = true;
                if (c.Size > kMaxInfoTextSize)
                    return Fail(ReadError::BadChunk, "'INAM' chunk of " + std::to_string(c.Size) +
                                                         " bytes, more than 256");
                unsigned char text[kMaxInfoTextSize];
                if (!ReadAt(c.Body, text, c.Size)) return false;
                Result.Font.Name = TextField(text, c.Size);
            }
            return true;
        });
        if (!walked) return false;
        if (!ifil) return Fail(ReadError::MissingChunk, "no 'ifil' chunk in the INFO list");
        return true;
    }

    struct List {
        const char* Id;
        uint32_t RecordSize;
        const char* Record;  // what one record is called in a message
        bool Seen = false;
        Chunk Where{};
        uint64_t Count = 0;  // records, the terminal one included
    };

    enum Kind { Phdr, Pbag, Pmod, Pgen, Inst, Ibag, Imod, Igen, Shdr };

    bool Pdta(uint64_t begin, uint64_t end) {
        List lists[] = {{"phdr", kPresetRecordSize, "preset header"},
                        {"pbag", 4, "preset bag"},
                        {"pmod", 10, "preset modulator"},
                        {"pgen", 4, "preset generator"},
                        {"inst", 22, "instrument header"},
                        {"ibag", 4, "instrument bag"},
                        {"imod", 10, "instrument modulator"},
                        {"igen", 4, "instrument generator"},
                        {"shdr", 46, "sample header"}};
        const bool walked = Walk(begin, end, "the pdta list", [&](const Chunk& c) {
            for (List& k : lists) {
                if (!Is(c.Id, k.Id)) continue;
                if (k.Seen)
                    return Fail(ReadError::DuplicateChunk, "second " + Show(c.Id) + " chunk");
                k.Seen = true;
                k.Where = c;
                k.Count = c.Size / k.RecordSize;
                if (c.Size % k.RecordSize != 0)
                    return Fail(ReadError::BadRecords,
                                Show(c.Id) + " chunk of " + std::to_string(c.Size) +
                                    " bytes is not a whole number of " +
                                    std::to_string(k.RecordSize) + "-byte records");
                if (c.Size == 0)
                    return Fail(ReadError::NoTerminal,
                                Show(c.Id) + " chunk lacks its terminal record");
                return true;
            }
            return true;
        });
        if (!walked) return false;
        for (const List& k : lists) {
            if (!k.Seen)
                return Fail(ReadError::MissingChunk, std::string("no '") + k.Id + "' chunk");
        }
        if (lists[Phdr].Count - 1 > kMaxPresets)
            return Fail(ReadError::TooManyPresets, std::to_string(lists[Phdr].Count - 1) +
                                                       " preset headers, more than " +
                                                       std::to_string(kMaxPresets));
        // Each level is checked before the next is read, so every list read
        // is bounded by the 16-bit indices that lead to it.
        return Headers(lists[Phdr], lists[Pbag], 24, true) &&
               Bags(lists[Pbag], lists[Pgen], lists[Pmod]) &&
               Generators(lists[Pgen], kInstrumentOper, lists[Inst], "instrument") &&
               Headers(lists[Inst], lists[Ibag], 20, false) &&
               Bags(lists[Ibag], lists[Igen], lists[Imod]) &&
               Generators(lists[Igen], kSampleOper, lists[Shdr], "sample") && Samples(lists[Shdr]);
    }

    // Calls visit(index, record) for each record of a list, reading it a
    // block at a time so that memory does not follow the chunk's size.
    template <class Visit>
    bool EachRecord(const List& list, Visit visit) {
        const uint64_t perBlock = kBlockBytes / list.RecordSize;
        Block.resize(static_cast<size_t>(perBlock * list.RecordSize));
        for (uint64_t first = 0; first < list.Count; first += perBlock) {
            const uint64_t n = std::min(perBlock, list.Count - first);
            if (!ReadAt(list.Where.Body + first * list.RecordSize, Block.data(),
                        static_cast<size_t>(n * list.RecordSize)))
                return false;
            for (uint64_t i = 0; i < n; ++i) {
                if (!visit(first + i, Block.data() + i * list.RecordSize)) return false;
            }
        }
        return true;
    }

    // One index field through the records of a list: it starts at 0, never
    // goes backwards, stays within the list it points into, and in the
    // terminal record names that list's own terminal record.
    bool IndexInStep(ReadError e, const List& list, uint64_t i, const char* field,
                     const List& target, uint32_t value, uint32_t& previous) {
        const bool terminal = i + 1 == list.Count;
        if ((i != 0 || value == 0) && value < target.Count && value >= previous &&
            (!terminal || value + 1 == target.Count)) {
            previous = value;
            return true;
        }
        std::string fault;
        if (i == 0 && value != 0)
            fault = ", not 0";
        else if (value >= target.Count)
            fault = ", past the " + std::to_string(target.Count) + " " + target.Record + "s";
        else if (value < previous)
            fault = ", below the previous " + std::to_string(previous);
        else
            fault = ", but the " + std::string(target.Record) + "s end at " +
                    std::to_string(target.Count - 1);
        return Fail(e, std::string(list.Record) + " " + std::to_string(i) +
                           (terminal ? " (the terminal) has " : " has ") + field + " index " +
                           std::to_string(value) + fault);
    }

    // Preset or instrument headers and their bag indices; the presets' names
    // and numbers are kept.
    bool Headers(const List& list, const List& bags, size_t bagField, bool presets) {
        auto& out = Result.Font.Presets;
        if (presets) out.reserve(static_cast<size_t>(list.Count - 1));
        uint32_t previous = 0;
        return EachRecord(list, [&](uint64_t i, const unsigned char* r) {
            if (!IndexInStep(ReadError::BadBagIndex, list, i, "bag", bags, U16(r + bagField),
                             previous))
                return false;
            if (presets && i + 1 < list.Count) {
                Preset p;
                p.Name = TextField(r, 20);
                p.Number = U16(r + 20);
                p.Bank = U16(r + 22);
                out.push_back(std::move(p));
            }
            return true;
        });
    }

    // Bags point into the generator and modulator lists; where each zone's
    // generators start is kept for the generators' check.
    bool Bags(const List& bags, const List& gens, const List& mods) {
        ZoneStart.clear();
        ZoneStart.reserve(static_cast<size_t>(bags.Count));
        uint32_t previousGen = 0, previousMod = 0;
        return EachRecord(bags, [&](uint64_t i, const unsigned char* r) {
            if (!IndexInStep(ReadError::BadZoneIndex, bags, i, "generator", gens, U16(r),
                             previousGen) ||
                !IndexInStep(ReadError::BadZoneIndex, bags, i, "modulator", mods, U16(r + 2),
                             previousMod))
                return false;
            ZoneStart.push_back(U16(r));
            return true;
        });
    }

    // The first generator of kind `oper` in each zone names an instrument (or
    // a sample) that must exist; later ones in the same zone are ignored, as
    // a synthesizer ignores them.
    bool Generators(const List& gens, uint16_t oper, const List& named, const char* what) {
        const uint64_t exist = named.Count - 1;     // the terminal record names nothing
        const size_t zones = ZoneStart.size() - 1;  // the terminal bag starts no zone
        size_t zone = 0;
        uint64_t next = zones > 0 ? ZoneStart[1] : 0;  // where the zone after this one starts
        bool found = false;
        return EachRecord(gens, [&](uint64_t i, const unsigned char* r) {
            while (zone < zones && i >= next) {
                ++zone;
                next = zone < zones ? ZoneStart[zone + 1] : 0;
                found = false;
            }
            if (zone == zones || found || U16(r) != oper) return true;
            found = true;
            const uint16_t index = U16(r + 2);
            if (index < exist) return true;
            return Fail(ReadError::BadReference, std::string(gens.Record) + " " +
                                                     std::to_string(i) + " names " + what + " " +
                                                     std::to_string(index) + ", but there are " +
                                                     std::to_string(exist) + " " + what + "s");
        });
    }

    // Sample ranges within the sample chunk: in 16-bit sample points, or in
    // bytes for compressed samples, whose loops count within the decoded
    // sample. ROM samples lie outside the file.
    bool Samples(const List& shdr) {
        return EachRecord(shdr, [&](uint64_t i, const unsigned char* r) {
            if (i + 1 == shdr.Count) return true;
            const uint16_t type = U16(r + 44);
            if ((type & kRomSample) != 0) return true;
            const bool compressed = (type & kCompressedSample) != 0;
            const uint64_t limit = compressed ? SampleBytes : SampleBytes / 2;
            const uint32_t start = U32(r + 20), end = U32(r + 24);
            const uint32_t loopStart = U32(r + 28), loopEnd = U32(r + 32);
            const bool loopOutside = !compressed && (loopStart > limit || loopEnd > limit);
            if (start <= end && end <= limit && !loopOutside) return true;
            const std::string where = "sample header " + std::to_string(i);
            const std::string beyond = ", beyond the " + std::to_string(limit) +
                                       (compressed ? " bytes" : " sample points") +
                                       " of the sample data";
            if (start > end)
                return Fail(ReadError::BadSample, where + " starts at " + std::to_string(start) +
                                                      ", after its end " + std::to_string(end));
            if (end > limit)
                return Fail(ReadError::BadSample,
                            where + " ends at " + std::to_string(end) + beyond);
            return Fail(ReadError::BadSample, where + " loops from " + std::to_string(loopStart) +
                                                  " to " + std::to_string(loopEnd) + beyond);
        });
    }

    static constexpr uint64_t kBlockBytes = 16384;
    static constexpr uint16_t kInstrumentOper = 41, kSampleOper = 53;         // generator kinds
    static constexpr uint16_t kRomSample = 0x8000, kCompressedSample = 0x10;  // sample types

    ByteSource& Src;
    ReadResult Result;
    uint64_t SampleBytes = 0;         // the sample chunk's size; 0 without one
    std::vector<uint16_t> ZoneStart;  // first generator of each bag, the terminal included
    std::vector<unsigned char> Block;
};

}  // namespace

ReadResult ReadSoundFont(ByteSource& source) { return Reader(source).Run(); }

ReadResult ReadSoundFontFile(const std::string& path) {
    ReadResult refused;
    refused.Error = ReadError::Io;
    // A pipe or a device named in the device file would block or never end.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    if (!std::filesystem::exists(status)) {
        refused.Message = "no such file";
        return refused;
    }
    if (!std::filesystem::is_regular_file(status)) {
        refused.Message = "not a regular file";
        return refused;
    }
    FileSource file(path);
    if (!file.IsOpen()) {
        refused.Message = "cannot be opened: " + SystemError();
        return refused;
    }
    return ReadSoundFont(file);
}

}  // namespace sfman
