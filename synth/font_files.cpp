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

FileStamp StampFrom(const struct stat& st) {
    FileStamp s;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = static_cast<int64_t>(st.st_size);
    s.ModifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    s.ModifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return s;
}

// FluidSynth reads a SoundFont's structure a field at a time: those small
// reads come from a buffer, large ones (sample data) straight from the file.
constexpr size_t kReadBuffer = 64 * 1024;

thread_local FontSet* Current = nullptr;

// The files open now, by path, so that the devices that play one file read
// it through one descriptor while it stays the same.
std::mutex& OpenLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, std::weak_ptr<const FontFile>>& OpenFiles() {
    static std::map<std::string, std::weak_ptr<const FontFile>> files;
    return files;
}

}  // namespace

// One of FluidSynth's handles on a file: where it reads, and its buffer.
struct FontReader {
    FontReader(FontSet* set, std::shared_ptr<const FontFile> file)
        : Set(set), File(std::move(file)) {}
    FontSet* Set;
    std::shared_ptr<const FontFile> File;
    uint64_t Position = 0;
    std::vector<unsigned char> Buffer;
    uint64_t BufferAt = 0;  // the file offset of Buffer's first byte

    uint64_t Size() const { return static_cast<uint64_t>(File->stamp_.Size); }
    const std::vector<uint64_t>& Hidden() const { return File->hidden_; }
    bool Fill(void* dst, size_t n) {
        if (n > kReadBuffer / 4) return sfman::ReadDescriptorAt(File->fd_, Position, dst, n);
        if (Position < BufferAt || Position + n > BufferAt + Buffer.size()) {
            Buffer.resize(static_cast<size_t>(std::min<uint64_t>(kReadBuffer, Size() - Position)));
            BufferAt = Position;
            if (!sfman::ReadDescriptorAt(File->fd_, BufferAt, Buffer.data(), Buffer.size())) {
                Buffer.clear();
                return false;
            }
        }
        std::memcpy(dst, Buffer.data() + (Position - BufferAt), n);
        return true;
    }
    void Fail(const std::string& why) { Set->Fail(File->path_ + ": " + why); }
};

namespace {

void* Open(const char* path) {
    FontSet* set = Current;
    if (set == nullptr || path == nullptr) return nullptr;
    for (const auto& file : set->Files()) {
        if (file->Path() != path) continue;
        auto reader = std::make_unique<FontReader>(set, file);
        // Read as it is now, the file would not match what was read of it
        // before: FluidSynth would take presets for loaded that are not.
        if (const std::string changed = file->Changed(); !changed.empty()) {
            reader->Fail(changed);
            return nullptr;
        }
        return reader.release();
    }
    return nullptr;
}

int Read(void* buf, fluid_long_long_t count, void* handle) {
    auto* r = static_cast<FontReader*>(handle);
    if (count < 0) return FLUID_FAILED;
    const auto n = static_cast<uint64_t>(count);
    if (n > r->Size() - r->Position) {
        r->Fail("ends before FluidSynth is done reading it");
        return FLUID_FAILED;
    }
    if (!r->Fill(buf, static_cast<size_t>(n))) {
        r->Fail(r->File->Changed().empty() ? "cannot be read" : r->File->Changed());
        return FLUID_FAILED;
    }
    // Every hidden field that the read covers, even in part.
    const auto& hidden = r->Hidden();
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
    auto* r = static_cast<FontReader*>(handle);
    long long base = 0;
    if (origin == SEEK_CUR) {
        base = static_cast<long long>(r->Position);
    } else if (origin == SEEK_END) {
        base = static_cast<long long>(r->Size());
    } else if (origin != SEEK_SET) {
        return FLUID_FAILED;
    }
    const long long to = base + offset;
    if (to < 0 || static_cast<uint64_t>(to) > r->Size()) return FLUID_FAILED;
    r->Position = static_cast<uint64_t>(to);
    return FLUID_OK;
}

fluid_long_long_t Tell(void* handle) {
    return static_cast<fluid_long_long_t>(static_cast<FontReader*>(handle)->Position);
}

int Close(void* handle) {
    delete static_cast<FontReader*>(handle);
    return FLUID_OK;
}

}  // namespace

FileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        FileStamp missing;
        missing.Error = errno;
        return missing;
    }
    return StampFrom(st);
}

FontFile::~FontFile() {
    if (fd_ >= 0) close(fd_);
}

std::string FontFile::Changed() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return std::strerror(errno);
    const FileStamp now = StampFrom(st);
    if (now.Size != stamp_.Size) return "changed size since it was loaded";
    if (now != stamp_) return "changed since it was loaded";
    return {};
}

bool FontSet::Add(const std::string& path, std::string& why) {
    std::lock_guard<std::mutex> hold(OpenLock());
    auto& opened = OpenFiles();
    if (auto it = opened.find(path); it != opened.end()) {
        std::shared_ptr<const FontFile> file = it->second.lock();
        if (file && file->Stamp() == StampOf(path) && file->Changed().empty()) {
            files_.push_back(std::move(file));
            return true;
        }
    }
    // Not blocking on a FIFO or a device named in the device file: only a
    // regular file is read.
    std::shared_ptr<FontFile> file(new FontFile);
    file->path_ = path;
    file->fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (file->fd_ < 0 || fstat(file->fd_, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    file->stamp_ = StampFrom(st);
    // What our manager refuses is not played: FluidSynth would hand a file
    // its loader refuses to its other loaders, which read it by path, past
    // these callbacks (and one of them complains on standard error).
    FdSource source(file->fd_, static_cast<uint64_t>(st.st_size));
    if (const sfman::ReadResult read = sfman::ReadSoundFont(source); !read.Ok()) {
        why = read.Message;
        return false;
    }
    file->hidden_ = LaterDuplicateBankFields(file->fd_);
    opened[path] = file;
    // Entries of files no synthesizer holds any more go as others come.
    for (auto it = opened.begin(); it != opened.end();)
        it = it->second.expired() ? opened.erase(it) : std::next(it);
    files_.push_back(std::move(file));
    return true;
}

std::string FontSet::Failure() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

bool FontSet::Failed() const { return !Failure().empty(); }

void FontSet::Fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    if (failure_.empty()) failure_ = why;
}

FontSet::Reading::Reading(FontSet& set) : before_(Current) { Current = &set; }
FontSet::Reading::~Reading() { Current = before_; }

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

void ReadFilesThroughUs(fluid_sfloader_t* loader) {
    fluid_sfloader_set_callbacks(loader, Open, Read, Seek, Tell, Close);
}

}  // namespace yav::sfsynth
