#include "font_files.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace yav::sfsynth {
namespace {

constexpr uint32_t kPresetHeaderSize = 38;
constexpr uint32_t kBankField = 22;  // wBank, after the name and wPreset
// A real preset header chunk holds a few thousand records at most.
constexpr uint32_t kMaxPresetHeaderBytes = 64u << 20;

bool ReadAt(int fd, uint64_t offset, void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

uint32_t Le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Whether a chunk header that could be real starts at `at`: a printable id
// and a size that fits in what is left of [at, end).
bool HeaderAt(int fd, uint64_t at, uint64_t end) {
    unsigned char head[8];
    if (end - at < 8 || !ReadAt(fd, at, head, 8)) return false;
    for (int i = 0; i < 4; ++i) {
        if (head[i] < 0x20 || head[i] >= 0x7F) return false;
    }
    return Le32(head + 4) <= end - at - 8;
}

// Where the chunk after an odd-sized one ending at `unpadded` starts: after
// the pad byte, as our manager reads it, unless the pad is plainly missing
// (the .sf3 writers leave it out).
uint64_t AfterOdd(int fd, uint64_t unpadded, uint64_t end) {
    const uint64_t padded = unpadded + 1;
    if (unpadded == end || (padded < end && !HeaderAt(fd, padded, end) && HeaderAt(fd, unpadded, end)))
        return unpadded;
    return padded;
}

// Finds the chunk `id` (or the LIST of type `id`) among the chunks that lie
// in [from, end); sets its body's offset and size.
bool FindChunk(int fd, uint64_t from, uint64_t end, const char* id, bool list, uint64_t& body,
               uint32_t& size) {
    uint64_t at = from;
    while (at + 8 <= end) {
        unsigned char head[12];
        if (!ReadAt(fd, at, head, 8)) return false;
        const uint32_t n = Le32(head + 4);
        const uint64_t start = at + 8;
        if (start + n > end) return false;
        if (list && std::memcmp(head, "LIST", 4) == 0 && n >= 4) {
            if (!ReadAt(fd, start, head + 8, 4)) return false;
            if (std::memcmp(head + 8, id, 4) == 0) {
                body = start + 4;
                size = n - 4;
                return true;
            }
        } else if (!list && std::memcmp(head, id, 4) == 0) {
            body = start;
            size = n;
            return true;
        }
        at = (n & 1u) != 0 ? AfterOdd(fd, start + n, end) : start + n;
    }
    return false;
}

struct OpenFile {
    int Fd = -1;
    uint64_t Size = 0;
    std::vector<uint64_t> Hidden;  // sorted offsets of two-byte bank fields
    ~OpenFile() {
        if (Fd >= 0) close(Fd);
    }
};

// FluidSynth reads a SoundFont's structure a field at a time: those small
// reads come from a buffer, large ones (sample data) straight from the file.
constexpr size_t kReadBuffer = 64 * 1024;

struct Reader {
    explicit Reader(const OpenFile* file) : File(file) {}
    const OpenFile* File;
    uint64_t Position = 0;
    std::vector<unsigned char> Buffer;
    uint64_t BufferAt = 0;  // the file offset of Buffer's first byte
};

bool ReadThrough(Reader& r, void* dst, size_t n) {
    if (n > kReadBuffer / 4) return ReadAt(r.File->Fd, r.Position, dst, n);
    if (r.Position < r.BufferAt || r.Position + n > r.BufferAt + r.Buffer.size()) {
        r.Buffer.resize(static_cast<size_t>(std::min<uint64_t>(kReadBuffer, r.File->Size - r.Position)));
        r.BufferAt = r.Position;
        if (!ReadAt(r.File->Fd, r.BufferAt, r.Buffer.data(), r.Buffer.size())) {
            r.Buffer.clear();
            return false;
        }
    }
    std::memcpy(dst, r.Buffer.data() + (r.Position - r.BufferAt), n);
    return true;
}

std::mutex& FilesLock() {
    static std::mutex lock;
    return lock;
}
// Kept for the whole run, so that later loads of samples read these files.
std::map<std::string, std::unique_ptr<OpenFile>>& Files() {
    static std::map<std::string, std::unique_ptr<OpenFile>> files;
    return files;
}

// The file opened for the run under this path; null, with the reason, when
// it cannot be read.
const OpenFile* Remember(const std::string& path, std::string& why) {
    std::lock_guard<std::mutex> hold(FilesLock());
    auto& files = Files();
    if (auto it = files.find(path); it != files.end()) return it->second.get();
    // Not blocking on a FIFO or a device named in the device file: only a
    // regular file is read.
    auto file = std::make_unique<OpenFile>();
    file->Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (file->Fd < 0 || fstat(file->Fd, &st) != 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return nullptr;
    }
    file->Size = static_cast<uint64_t>(st.st_size);
    file->Hidden = LaterDuplicateBankFields(file->Fd);
    return files.emplace(path, std::move(file)).first->second.get();
}

void* Open(const char* path) {
    std::string why;
    const OpenFile* file = Remember(path, why);
    if (file == nullptr) {
        fluid_log(FLUID_ERR, "%s", why.c_str());
        return nullptr;
    }
    return new Reader(file);
}

int Read(void* buf, fluid_long_long_t count, void* handle) {
    auto* r = static_cast<Reader*>(handle);
    if (count < 0) return FLUID_FAILED;
    const auto n = static_cast<uint64_t>(count);
    if (n > r->File->Size - r->Position) return FLUID_FAILED;
    if (!ReadThrough(*r, buf, static_cast<size_t>(n))) return FLUID_FAILED;
    // Every hidden field that the read covers, even in part.
    const auto& hidden = r->File->Hidden;
    auto* bytes = static_cast<unsigned char*>(buf);
    const uint64_t first = r->Position == 0 ? 0 : r->Position - 1;
    for (auto it = std::lower_bound(hidden.begin(), hidden.end(), first);
         it != hidden.end() && *it < r->Position + n; ++it) {
        for (uint64_t b = *it; b < *it + 2; ++b) {
            if (b >= r->Position && b < r->Position + n) bytes[b - r->Position] = 0xFF;
        }
    }
    r->Position += n;
    return FLUID_OK;
}

int Seek(void* handle, fluid_long_long_t offset, int origin) {
    auto* r = static_cast<Reader*>(handle);
    long long base = 0;
    if (origin == SEEK_CUR) {
        base = static_cast<long long>(r->Position);
    } else if (origin == SEEK_END) {
        base = static_cast<long long>(r->File->Size);
    } else if (origin != SEEK_SET) {
        return FLUID_FAILED;
    }
    const long long to = base + offset;
    if (to < 0 || static_cast<uint64_t>(to) > r->File->Size) return FLUID_FAILED;
    r->Position = static_cast<uint64_t>(to);
    return FLUID_OK;
}

fluid_long_long_t Tell(void* handle) {
    return static_cast<fluid_long_long_t>(static_cast<Reader*>(handle)->Position);
}

int Close(void* handle) {
    delete static_cast<Reader*>(handle);
    return FLUID_OK;
}

}  // namespace

std::vector<uint64_t> LaterDuplicateBankFields(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    const auto size = static_cast<uint64_t>(st.st_size);
    unsigned char head[12];
    if (size < 12 || !ReadAt(fd, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "sfbk", 4) != 0)
        return {};
    const uint64_t end = std::min<uint64_t>(size, 8 + uint64_t{Le32(head + 4)});
    uint64_t pdta = 0, phdr = 0;
    uint32_t pdtaSize = 0, phdrSize = 0;
    if (!FindChunk(fd, 12, end, "pdta", true, pdta, pdtaSize) ||
        !FindChunk(fd, pdta, pdta + pdtaSize, "phdr", false, phdr, phdrSize))
        return {};
    if (phdrSize > kMaxPresetHeaderBytes) return {};
    std::vector<unsigned char> records(phdrSize);
    if (!ReadAt(fd, phdr, records.data(), records.size())) return {};
    std::vector<uint64_t> hidden;
    std::unordered_set<uint32_t> seen;
    // The last record ends the list and names no preset.
    const uint32_t count = phdrSize / kPresetHeaderSize;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const unsigned char* r = records.data() + size_t{i} * kPresetHeaderSize;
        const uint32_t key = uint32_t{Le16(r + kBankField)} << 16 | Le16(r + kBankField - 2);
        if (!seen.insert(key).second) hidden.push_back(phdr + uint64_t{i} * kPresetHeaderSize + kBankField);
    }
    return hidden;
}

bool OpenForTheRun(const std::string& path, std::string& why) {
    return Remember(path, why) != nullptr;
}

void ReadFilesThroughUs(fluid_sfloader_t* loader) {
    fluid_sfloader_set_callbacks(loader, Open, Read, Seek, Tell, Close);
}

}  // namespace yav::sfsynth
