// SPDX-License-Identifier: MIT
#include "sf2_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sfman_platform.h"

namespace yav::sfman {

bool MemorySource::Read(uint64_t offset, void* dst, size_t n) {
    if (offset > length_ || n > length_ - offset) return false;
    if (n != 0) std::memcpy(dst, data_ + offset, n);
    return true;
}

// C streams rather than iostreams: a library's first iostream costs more
// than reading a SoundFont's whole metadata.
FileSource::FileSource(const std::string& path) : file_(OpenForReading(path)) {
    known_ = file_ != nullptr && FileLength(file_, length_);
}

FileSource::~FileSource() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FileSource::Read(uint64_t offset, void* dst, size_t n) {
    if (!known_ || offset > length_ || n > length_ - offset) return false;
    if (n == 0) return true;
    if (offset < windowAt_ || offset - windowAt_ > windowSize_ ||
        n > windowSize_ - (offset - windowAt_)) {
        if (n >= kWindowBytes) return ReadFileAt(file_, offset, dst, n);
        if (!window_) window_ = std::make_unique_for_overwrite<unsigned char[]>(kWindowBytes);
        windowSize_ = 0;
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, length_ - offset));
        if (!ReadFileAt(file_, offset, window_.get(), fill)) return false;
        windowAt_ = offset;
        windowSize_ = fill;
    }
    std::memcpy(dst, window_.get() + (offset - windowAt_), n);
    return true;
}

namespace {

using namespace layout;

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

}  // namespace

bool ChunkWalker::Read(uint64_t offset, void* dst, size_t n) {
    if (source_.Read(offset, dst, n)) return true;
    stop_ = Stop::Unreadable;
    stoppedAt_ = offset;
    failedRead_ = n;
    return false;
}

// Whether a chunk header that could be real starts at pos: a printable id
// and a size that fits what is left. Empty when unreadable.
std::optional<bool> ChunkWalker::HeaderAt(uint64_t pos) {
    if (end_ - pos < kChunkHeader) return false;
    unsigned char head[kChunkHeader];
    if (!Read(pos, head, sizeof head)) return std::nullopt;
    for (uint32_t i = 0; i < kIdSize; ++i) {
        if (head[i] < 0x20 || head[i] >= 0x7F) return false;
    }
    return U32(head + kIdSize) <= end_ - pos - kChunkHeader;
}

// Sets where the chunk after an odd-sized one that ends at `unpadded` starts.
bool ChunkWalker::AfterOdd(uint64_t unpadded) {
    next_ = unpadded + 1;
    if (unpadded == end_) {
        next_ = end_;
        return true;
    }
    if (next_ == end_) return true;
    const std::optional<bool> padded = HeaderAt(next_);
    if (!padded) return false;
    if (*padded) return true;
    const std::optional<bool> early = HeaderAt(unpadded);
    if (!early) return false;
    if (*early) next_ = unpadded;
    return true;
}

bool ChunkWalker::Next(Chunk& c) {
    if (stop_ != Stop::None) return false;
    if (next_ >= end_) {
        stop_ = Stop::End;
        return false;
    }
    stoppedAt_ = next_;
    if (end_ - next_ < kChunkHeader) {
        stop_ = Stop::StrayBytes;
        return false;
    }
    unsigned char head[kChunkHeader];
    if (!Read(next_, head, sizeof head)) return false;
    std::memcpy(c.Id.data(), head, kIdSize);
    c.Size = U32(head + kIdSize);
    c.Body = next_ + kChunkHeader;
    if (c.Size > end_ - c.Body) {
        stop_ = Stop::Overrun;
        return false;
    }
    const uint64_t after = c.Body + c.Size;
    next_ = after;
    // A failed read here stops the walk after this chunk has been handed out.
    if ((c.Size & 1u) != 0 && !AfterOdd(after)) next_ = end_;
    return true;
}

std::optional<Chunk> FindPresetHeaders(ByteSource& source) {
    const uint64_t size = source.Size();
    unsigned char head[kRiffHeader];
    if (size < kRiffHeader || !source.Read(0, head, sizeof head) ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + kChunkHeader, "sfbk", 4) != 0)
        return std::nullopt;
    const uint64_t end = std::min<uint64_t>(size, kChunkHeader + uint64_t{U32(head + kIdSize)});
    // The first chunk with the id (or the first LIST of the type) in [begin, end).
    auto find = [&](uint64_t from, uint64_t to, const char* id, bool list) -> std::optional<Chunk> {
        ChunkWalker walk(source, from, to);
        Chunk c;
        while (walk.Next(c)) {
            if (!list) {
                if (Is(c.Id, id)) return c;
                continue;
            }
            if (!Is(c.Id, "LIST") || c.Size < kIdSize) continue;
            FourCC type;
            if (!source.Read(c.Body, type.data(), kIdSize)) return std::nullopt;
            if (Is(type, id)) return Chunk{type, c.Size - kIdSize, c.Body + kIdSize};
        }
        return std::nullopt;
    };
    const std::optional<Chunk> pdta = find(kRiffHeader, end, "pdta", true);
    if (!pdta) return std::nullopt;
    return find(pdta->Body, pdta->Body + pdta->Size, "phdr", false);
}

namespace {

class Reader {
public:
    explicit Reader(ByteSource& source)
        : source_(source), block_(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes)) {}

    ReadResult Run() {
        Top();
        // A refused file hands back nothing of what was read before the fault.
        if (!result_.Ok()) result_.Font = SoundFont{};
        return std::move(result_);
    }

private:
    bool Fail(ReadError e, std::string message) {
        if (result_.Error == ReadError::None) {
            result_.Error = e;
            result_.Message = std::move(message);
        }
        return false;
    }

    bool ReadFailed(uint64_t offset, size_t n) {
        return Fail(ReadError::Io, "read of " + std::to_string(n) + " bytes at offset " +
                                       std::to_string(offset) + " failed");
    }

    bool ReadAt(uint64_t offset, void* dst, size_t n) {
        return source_.Read(offset, dst, n) || ReadFailed(offset, n);
    }

    // Walks the chunks that fill [begin, end) of the parent named `parent`,
    // calling visit for each. Stops at the first refusal.
    template <class Visit>
    bool Walk(uint64_t begin, uint64_t end, const std::string& parent, Visit visit) {
        ChunkWalker walk(source_, begin, end);
        Chunk c;
        while (walk.Next(c)) {
            if (!visit(c)) return false;
        }
        switch (walk.Stopped()) {
            case ChunkWalker::Stop::StrayBytes:
                return Fail(ReadError::BadChunk, std::to_string(end - walk.StoppedAt()) +
                                                     " stray bytes at the end of " + parent);
            case ChunkWalker::Stop::Overrun:
                return Fail(ReadError::BadChunk, "chunk " + Show(c.Id) + " of " +
                                                     std::to_string(c.Size) + " bytes overruns " +
                                                     parent + ", which has " +
                                                     std::to_string(end - c.Body) + " bytes left");
            case ChunkWalker::Stop::Unreadable:
                return ReadFailed(walk.StoppedAt(), walk.FailedReadSize());
            default:
                return true;
        }
    }

    bool Top() {
        const uint64_t size = source_.Size();
        unsigned char head[kRiffHeader];
        if (size < kRiffHeader) {
            if (size >= kIdSize && source_.Read(0, head, kIdSize) &&
                std::memcmp(head, "RIFF", 4) != 0)
                return Fail(ReadError::NotSoundFont, "not a RIFF file");
            return Fail(ReadError::Truncated, "file of " + std::to_string(size) +
                                                  " bytes is too short for a RIFF header");
        }
        if (!ReadAt(0, head, sizeof head)) return false;
        if (std::memcmp(head, "RIFF", 4) != 0)
            return Fail(ReadError::NotSoundFont, "not a RIFF file");
        if (std::memcmp(head + kChunkHeader, "sfbk", 4) != 0)
            return Fail(ReadError::NotSoundFont, "RIFF form is not 'sfbk'");
        const uint64_t riff = U32(head + kIdSize);
        if (riff < kIdSize) return Fail(ReadError::BadChunk, "RIFF form too small for its type");
        const uint64_t end = kChunkHeader + riff;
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
        const bool walked = Walk(kRiffHeader, end, "the RIFF form", [&](const Chunk& c) {
            if (!Is(c.Id, "LIST")) return true;  // unknown chunks are stepped over
            if (c.Size < kIdSize)
                return Fail(ReadError::BadChunk, "LIST chunk too small for its type");
            FourCC type;
            if (!ReadAt(c.Body, type.data(), kIdSize)) return false;
            const uint64_t b = c.Body + kIdSize, e = c.Body + c.Size;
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
            sampleBytes_ = c.Size;
            return true;
        });
    }

    bool Info(uint64_t begin, uint64_t end) {
        bool ifilSeen = false, inam = false;
        SoundFont& font = result_.Font;
        const bool walked = Walk(begin, end, "the INFO list", [&](const Chunk& c) {
            if (Is(c.Id, "ifil")) {
                if (ifilSeen) return Fail(ReadError::DuplicateChunk, "second 'ifil' chunk");
                ifilSeen = true;
                if (c.Size != ifil::kSize)
                    return Fail(ReadError::BadChunk, "'ifil' chunk of " + std::to_string(c.Size) +
                                                         " bytes, not " +
                                                         std::to_string(ifil::kSize));
                unsigned char v[ifil::kSize];
                if (!ReadAt(c.Body, v, sizeof v)) return false;
                font.VersionMajor = U16(v + ifil::kMajor);
                font.VersionMinor = U16(v + ifil::kMinor);
                // 3 is the compressed-sample variant; its metadata is the same.
                if (font.VersionMajor != 2 && font.VersionMajor != 3)
                    return Fail(ReadError::BadVersion,
                                "SoundFont version " + std::to_string(font.VersionMajor) + "." +
                                    std::to_string(font.VersionMinor) + " is not supported");
                return true;
            }
            if (Is(c.Id, "INAM")) {
                if (inam) return Fail(ReadError::DuplicateChunk, "second 'INAM' chunk");
                inam = true;
                if (c.Size > kMaxInfoTextSize)
                    return Fail(ReadError::BadChunk, "'INAM' chunk of " + std::to_string(c.Size) +
                                                         " bytes, more than " +
                                                         std::to_string(kMaxInfoTextSize));
                unsigned char text[kMaxInfoTextSize];
                if (!ReadAt(c.Body, text, c.Size)) return false;
                font.Name = TextField(text, c.Size);
            }
            return true;
        });
        if (!walked) return false;
        if (!ifilSeen) return Fail(ReadError::MissingChunk, "no 'ifil' chunk in the INFO list");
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
        List lists[] = {{"phdr", phdr::kSize, "preset header"},
                        {"pbag", bag::kSize, "preset bag"},
                        {"pmod", mod::kSize, "preset modulator"},
                        {"pgen", gen::kSize, "preset generator"},
                        {"inst", inst::kSize, "instrument header"},
                        {"ibag", bag::kSize, "instrument bag"},
                        {"imod", mod::kSize, "instrument modulator"},
                        {"igen", gen::kSize, "instrument generator"},
                        {"shdr", shdr::kSize, "sample header"}};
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
        return Headers(lists[Phdr], lists[Pbag], phdr::kBag, true) &&
               Bags(lists[Pbag], lists[Pgen], lists[Pmod]) &&
               Generators(lists[Pgen], gen::kInstrument, lists[Inst], "instrument") &&
               Headers(lists[Inst], lists[Ibag], inst::kBag, false) &&
               Bags(lists[Ibag], lists[Igen], lists[Imod]) &&
               Generators(lists[Igen], gen::kSampleId, lists[Shdr], "sample") &&
               Samples(lists[Shdr]);
    }

    // Calls visit(first, records, n) for the records of a list a block at a
    // time, so that memory does not follow the chunk's size; the records of
    // a block lie side by side.
    template <class Visit>
    bool EachBlock(const List& list, Visit visit) {
        const uint64_t perBlock = kBlockBytes / list.RecordSize;
        for (uint64_t first = 0; first < list.Count; first += perBlock) {
            const uint64_t n = std::min(perBlock, list.Count - first);
            if (!ReadAt(list.Where.Body + first * list.RecordSize, block_.get(),
                        static_cast<size_t>(n * list.RecordSize)))
                return false;
            if (!visit(first, block_.get(), n)) return false;
        }
        return true;
    }

    // One index field through the records of a list: it starts at 0, never
    // goes backwards, stays within the list it points into, and in the
    // terminal record names that list's own terminal record.
    class IndexInStep {
    public:
        IndexInStep(const List& list, const List& target, const char* field)
            : list_(list), target_(target), field_(field) {}
        bool Holds(uint64_t i, uint32_t value) {
            if ((i != 0 || value == 0) && value < target_.Count && value >= previous_ &&
                (i + 1 != list_.Count || value + 1 == target_.Count)) {
                previous_ = value;
                return true;
            }
            return false;
        }
        // Why Holds refused value, the i-th record's.
        std::string Fault(uint64_t i, uint32_t value) const {
            const bool terminal = i + 1 == list_.Count;
            std::string fault;
            if (i == 0 && value != 0)
                fault = ", not 0";
            else if (value >= target_.Count)
                fault = ", past the " + std::to_string(target_.Count) + " " + target_.Record + "s";
            else if (value < previous_)
                fault = ", below the previous " + std::to_string(previous_);
            else
                fault = ", but the " + std::string(target_.Record) + "s end at " +
                        std::to_string(target_.Count - 1);
            return std::string(list_.Record) + " " + std::to_string(i) +
                   (terminal ? " (the terminal) has " : " has ") + field_ + " index " +
                   std::to_string(value) + fault;
        }

    private:
        const List& list_;
        const List& target_;
        const char* field_;
        uint32_t previous_ = 0;
    };

    // Preset or instrument headers and their bag indices; the presets' names
    // and numbers are kept.
    bool Headers(const List& list, const List& bags, uint32_t bagField, bool presets) {
        auto& out = result_.Font.Presets;
        if (presets) out.reserve(static_cast<size_t>(list.Count - 1));
        IndexInStep bag(list, bags, "bag");
        return EachBlock(list, [&](uint64_t first, const unsigned char* records, uint64_t n) {
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t i = first + k;
                const unsigned char* r = records + k * list.RecordSize;
                const uint16_t value = U16(r + bagField);
                if (!bag.Holds(i, value)) return Fail(ReadError::BadBagIndex, bag.Fault(i, value));
                if (presets && i + 1 < list.Count) {
                    Preset& p = out.emplace_back();
                    p.Name = TextField(r + phdr::kName, kNameSize);
                    p.Number = U16(r + phdr::kPreset);
                    p.Bank = U16(r + phdr::kBank);
                }
            }
            return true;
        });
    }

    // Bags point into the generator and modulator lists; where each zone's
    // generators start is kept for the generators' check.
    bool Bags(const List& bags, const List& gens, const List& mods) {
        zoneStart_.resize(static_cast<size_t>(bags.Count));
        IndexInStep gen(bags, gens, "generator"), mod(bags, mods, "modulator");
        return EachBlock(bags, [&](uint64_t first, const unsigned char* records, uint64_t n) {
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t i = first + k;
                const unsigned char* r = records + k * bag::kSize;
                const uint16_t g = U16(r + bag::kGenerator), m = U16(r + bag::kModulator);
                if (!gen.Holds(i, g)) return Fail(ReadError::BadZoneIndex, gen.Fault(i, g));
                if (!mod.Holds(i, m)) return Fail(ReadError::BadZoneIndex, mod.Fault(i, m));
                zoneStart_[static_cast<size_t>(i)] = g;
            }
            return true;
        });
    }

    // The first generator of kind `oper` in each zone names an instrument (or
    // a sample) that must exist; later ones in the same zone are ignored, as
    // a synthesizer ignores them. The bags' check put the zones in order, so
    // a zone's generators run from its start to the next zone's.
    bool Generators(const List& gens, uint16_t oper, const List& named, const char* what) {
        const uint64_t exist = named.Count - 1;      // the terminal record names nothing
        const size_t zones = zoneStart_.size() - 1;  // the terminal bag starts no zone
        size_t zone = 0;
        uint64_t i = 0;  // the next generator looked at, across blocks
        return EachBlock(gens, [&](uint64_t first, const unsigned char* records, uint64_t n) {
            const uint64_t last = first + n;
            while (i < last && zone < zones) {
                const uint64_t next = zoneStart_[zone + 1];  // where the zone after this starts
                if (i >= next) {
                    ++zone;
                    continue;
                }
                const uint64_t stop = std::min(next, last);
                const unsigned char* r = records + (i - first) * gen::kSize;
                while (i < stop && U16(r + gen::kOperator) != oper) {
                    ++i;
                    r += gen::kSize;
                }
                if (i == stop) continue;  // none in this block's part of the zone
                const uint16_t index = U16(r + gen::kAmount);
                if (index >= exist)
                    return Fail(ReadError::BadReference,
                                std::string(gens.Record) + " " + std::to_string(i) + " names " +
                                    what + " " + std::to_string(index) + ", but there are " +
                                    std::to_string(exist) + " " + what + "s");
                i = next;  // the rest of the zone is ignored
                ++zone;
            }
            return true;
        });
    }

    // Sample ranges within the sample chunk: in 16-bit sample points, or in
    // bytes for compressed samples, whose loops count within the decoded
    // sample. ROM samples lie outside the file.
    bool Samples(const List& headers) {
        return EachBlock(headers, [&](uint64_t first, const unsigned char* records, uint64_t n) {
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t i = first + k;
                if (i + 1 == headers.Count) break;
                const unsigned char* r = records + k * shdr::kSize;
                const uint16_t type = U16(r + shdr::kType);
                if ((type & shdr::kRom) != 0) continue;
                const bool compressed = (type & shdr::kCompressed) != 0;
                const uint64_t limit = compressed ? sampleBytes_ : sampleBytes_ / 2;
                const uint32_t start = U32(r + shdr::kStart), end = U32(r + shdr::kEnd);
                const uint32_t loopStart = U32(r + shdr::kLoopStart),
                               loopEnd = U32(r + shdr::kLoopEnd);
                const bool loopOutside = !compressed && (loopStart > limit || loopEnd > limit);
                if (start <= end && end <= limit && !loopOutside) continue;
                return SampleFault(i, start, end, loopStart, loopEnd, limit, compressed);
            }
            return true;
        });
    }

    bool SampleFault(uint64_t i, uint32_t start, uint32_t end, uint32_t loopStart, uint32_t loopEnd,
                     uint64_t limit, bool compressed) {
        const std::string where = "sample header " + std::to_string(i);
        const std::string beyond = ", beyond the " + std::to_string(limit) +
                                   (compressed ? " bytes" : " sample points") +
                                   " of the sample data";
        if (start > end)
            return Fail(ReadError::BadSample, where + " starts at " + std::to_string(start) +
                                                  ", after its end " + std::to_string(end));
        if (end > limit)
            return Fail(ReadError::BadSample, where + " ends at " + std::to_string(end) + beyond);
        return Fail(ReadError::BadSample, where + " loops from " + std::to_string(loopStart) +
                                              " to " + std::to_string(loopEnd) + beyond);
    }

    static constexpr uint64_t kBlockBytes = 65536;

    ByteSource& source_;
    ReadResult result_;
    uint64_t sampleBytes_ = 0;         // the sample chunk's size; 0 without one
    std::vector<uint16_t> zoneStart_;  // first generator of each bag, the terminal included
    std::unique_ptr<unsigned char[]> block_;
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

}  // namespace yav::sfman
