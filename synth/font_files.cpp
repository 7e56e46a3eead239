// SPDX-License-Identifier: MIT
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
#include <optional>
#include <unordered_set>

#include "sf2_reader.h"
#include "sfman_platform.h"

namespace yav::sfsynth {
namespace {

// The open file as the manager's reader reads it.
class FdSource final : public sfman::ByteSource {
public:
    FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* dst, size_t n) override {
        return offset <= size_ && n <= size_ - offset &&
               sfman::ReadDescriptorAt(fd_, offset, dst, n);
    }

private:
    int fd_;
    uint64_t size_;
};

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
    if (n > kReadBuffer / 4) return sfman::ReadDescriptorAt(r.File->Fd, r.Position, dst, n);
    if (r.Position < r.BufferAt || r.Position + n > r.BufferAt + r.Buffer.size()) {
        r.Buffer.resize(
            static_cast<size_t>(std::min<uint64_t>(kReadBuffer, r.File->Size - r.Position)));
        r.BufferAt = r.Position;
        if (!sfman::ReadDescriptorAt(r.File->Fd, r.BufferAt, r.Buffer.data(), r.Buffer.size())) {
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
    namespace phdr = sfman::layout::phdr;
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    FdSource source(fd, static_cast<uint64_t>(st.st_size));
    // Found as our manager finds it, pad-byte rule and all.
    const std::optional<sfman::Chunk> headers = sfman::FindPresetHeaders(source);
    // More presets than the manager keeps: it refuses the file.
    if (!headers || headers->Size > sfman::kMaxPresetHeaderBytes) return {};
    std::vector<unsigned char> records(headers->Size);
    if (!source.Read(headers->Body, records.data(), records.size())) return {};
    std::vector<uint64_t> hidden;
    std::unordered_set<uint32_t> seen;
    // The last record ends the list and names no preset.
    const uint32_t count = headers->Size / phdr::kSize;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const unsigned char* r = records.data() + size_t{i} * phdr::kSize;
        const uint32_t key = uint32_t{sfman::layout::U16(r + phdr::kBank)} << 16 |
                             sfman::layout::U16(r + phdr::kPreset);
        if (!seen.insert(key).second)
            hidden.push_back(headers->Body + uint64_t{i} * phdr::kSize + phdr::kBank);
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
