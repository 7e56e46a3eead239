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
// Each file is opened once, on its first load, and read from that open file
// for the rest of the run: samples loaded when a preset is chosen come from
// the file that was checked at start, even if the path has since been
// removed or replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _fluid_sfloader_t fluid_sfloader_t;

namespace yav::sfsynth {

// Opens the file for the rest of the run, unless it is open already; false,
// with the reason, when it is not a regular file that can be read. FluidSynth
// tries its own loader when ours refuses a file, so a path is checked here
// before FluidSynth is given it.
bool OpenForTheRun(const std::string& path, std::string& why);

// Makes the loader read files through the callbacks described above.
void ReadFilesThroughUs(fluid_sfloader_t* loader);

// Offsets of the bank fields of every preset header that repeats an earlier
// header's bank and number, in the file open on `fd`. Empty when the file
// has no such headers or is not laid out as a SoundFont (FluidSynth then
// judges it on its own).
std::vector<uint64_t> LaterDuplicateBankFields(int fd);

}  // namespace yav::sfsynth
