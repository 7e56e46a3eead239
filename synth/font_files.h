// SPDX-License-Identifier: MIT
// SoundFont files as FluidSynth reads them here.
//
// Our manager lists, of two preset headers with the same bank and number in
// one file, the first; FluidSynth's loader sorts its presets in a way that
// keeps the last. So FluidSynth reads each file through these callbacks,
// which show it the file with every later duplicate moved to bank 65535,
// where no bank select reaches (a device's banks come from 7-bit bank
// selects, plus 128 for drums). What it can play is then what we list.
//
// A synthesizer opens each of its files once, when it is built, and reads
// samples from that open file as presets are chosen, for as long as it
// lives. FluidSynth takes a file that will not open or read again as a
// preset whose samples are loaded, and plays their missing data when a note
// starts: so a file that changed since it was opened (its size or time of
// change, through the open descriptor) is refused, any read that fails says
// so, and the synthesizer goes silent (FontSet::Failure) before it plays a
// note. A file saved anew is taken up by a new synthesizer (see
// font_watch.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _fluid_sfloader_t fluid_sfloader_t;

namespace yav::sfsynth {

// What stat says of a file: the same stamp, the same content, as far as a
// program can tell short of reading it. Error is the errno of a failed stat.
struct FileStamp {
    int Error = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    int64_t Size = -1;
    int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file the path leads to now (through symbolic links).
FileStamp StampOf(const std::string& path);

// One font file, open on a descriptor. Shared by the synthesizers that were
// built while it was the file at its path.
class FontFile {
public:
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    const std::string& Path() const { return path_; }
    const FileStamp& Stamp() const { return stamp_; }
    // Empty while the open file holds what it held when opened; else why not.
    std::string Changed() const;

private:
    friend class FontSet;
    friend struct FontReader;
    FontFile() = default;
    std::string path_;
    int fd_ = -1;
    FileStamp stamp_;
    std::vector<uint64_t> hidden_;  // sorted offsets of two-byte bank fields
};

// The files of one synthesizer, which FluidSynth reads through the callbacks
// while the set is current on the calling thread (Reading).
class FontSet {
public:
    // Opens the file (or shares the one open on it already, when unchanged);
    // false, with the reason, when it is not a regular file that can be read.
    // FluidSynth tries its own loader when ours refuses a file, so a path is
    // checked here before FluidSynth is given it.
    bool Add(const std::string& path, std::string& why);
    const std::vector<std::shared_ptr<const FontFile>>& Files() const { return files_; }
    // Empty while FluidSynth has read every file it asked for; else the first
    // file that failed it, and why ("<path>: <reason>").
    std::string Failure() const;
    bool Failed() const;

    // Makes the set the one the callbacks read on this thread, while it lives.
    class Reading {
    public:
        explicit Reading(FontSet& set);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        FontSet* before_;
    };

private:
    friend struct FontReader;
    void Fail(const std::string& why);
    std::vector<std::shared_ptr<const FontFile>> files_;
    mutable std::mutex lock_;  // the callbacks' threads, and the watcher's
    std::string failure_;
};

// Makes the loader read files through the callbacks described above.
void ReadFilesThroughUs(fluid_sfloader_t* loader);

// Offsets of the bank fields of every preset header that repeats an earlier
// header's bank and number, in the file open on `fd`. Empty when the file
// has no such headers or is not laid out as a SoundFont (FluidSynth then
// judges it on its own).
std::vector<uint64_t> LaterDuplicateBankFields(int fd);

}  // namespace yav::sfsynth
