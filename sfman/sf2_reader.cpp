#include "sf2_reader.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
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
            const uint64_t pad = c.Size & 1u;
            if (pad != 0 && c.Size == left)
                return Fail(ReadError::MissingPad, "odd-sized chunk " + Show(c.Id) + " in " +
                                                       parent + " lacks its pad byte");
            if (!visit(c)) return false;
            pos = c.Body + c.Size + pad;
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
        const uint64_t padded = end + (riff & 1u);
        if (padded > size)
            return Fail(ReadError::MissingPad, "odd-sized RIFF form lacks its pad byte");
        if (padded < size)
            return Fail(ReadError::TrailingData,
                        std::to_string(size - padded) + " bytes follow the RIFF form");

        bool info = false, sdta = false, pdta = false;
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
            // The sample data is never read: only its size is checked, above.
            if (Is(type, "sdta")) return once(sdta);
            if (Is(type, "pdta")) return once(pdta) && Pdta(b, e);
            return true;
        });
        if (!walked) return false;
        if (!info) return Fail(ReadError::MissingChunk, "no INFO list");
        if (!sdta) return Fail(ReadError::MissingChunk, "no sdta list");
        if (!pdta) return Fail(ReadError::MissingChunk, "no pdta list");
        return true;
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

    bool Pdta(uint64_t begin, uint64_t end) {
        struct Kind {
            const char* Id;
            uint32_t RecordSize;
            bool Seen = false;
            Chunk Where{};
        };
        Kind kinds[] = {{"phdr", kPresetRecordSize},
                        {"pbag", 4},
                        {"pmod", 10},
                        {"pgen", 4},
                        {"inst", 22},
                        {"ibag", 4},
                        {"imod", 10},
                        {"igen", 4},
                        {"shdr", 46}};
        const bool walked = Walk(begin, end, "the pdta list", [&](const Chunk& c) {
            for (Kind& k : kinds) {
                if (!Is(c.Id, k.Id)) continue;
                if (k.Seen)
                    return Fail(ReadError::DuplicateChunk, "second " + Show(c.Id) + " chunk");
                k.Seen = true;
                k.Where = c;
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
        for (const Kind& k : kinds) {
            if (!k.Seen)
                return Fail(ReadError::MissingChunk, std::string("no '") + k.Id + "' chunk");
        }
        return Presets(kinds[0].Where, kinds[1].Where.Size / kinds[1].RecordSize);
    }

    bool Presets(const Chunk& phdr, uint64_t bagCount) {
        // The chunk lies inside the file, so this buffer is bounded by what
        // the file really holds.
        std::vector<unsigned char> bytes(phdr.Size);
        if (!ReadAt(phdr.Body, bytes.data(), bytes.size())) return false;
        const size_t count = bytes.size() / kPresetRecordSize;
        auto& out = Result.Font.Presets;
        out.reserve(count - 1);
        uint16_t previousBag = 0;
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* r = bytes.data() + i * kPresetRecordSize;
            const uint16_t bag = U16(r + 24);
            if (bag < previousBag)
                return Fail(ReadError::BadBagIndex, "preset record " + std::to_string(i) +
                                                        " has bag index " + std::to_string(bag) +
                                                        ", below the previous " +
                                                        std::to_string(previousBag));
            if (bag >= bagCount)
                return Fail(ReadError::BadBagIndex, "preset record " + std::to_string(i) +
                                                        " has bag index " + std::to_string(bag) +
                                                        " beyond the " + std::to_string(bagCount) +
                                                        " bag records");
            previousBag = bag;
            if (i + 1 == count) break;  // the terminal record names no preset
            Preset p;
            p.Name = TextField(r, 20);
            p.Number = U16(r + 20);
            p.Bank = U16(r + 22);
            out.push_back(std::move(p));
        }
        return true;
    }

    ByteSource& Src;
    ReadResult Result;
};

}  // namespace

ReadResult ReadSoundFont(ByteSource& source) { return Reader(source).Run(); }

ReadResult ReadSoundFontFile(const std::string& path) {
    ReadResult refused;
    refused.Error = ReadError::Io;
    // A pipe or a device named in the device file would block or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
        refused.Message = path + " is not a regular file";
        return refused;
    }
    FileSource file(path);
    if (!file.IsOpen()) {
        refused.Message = "cannot open " + path;
        return refused;
    }
    return ReadSoundFont(file);
}

}  // namespace sfman
