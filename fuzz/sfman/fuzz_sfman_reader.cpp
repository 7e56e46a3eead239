// SPDX-License-Identifier: MIT
// The SoundFont reader on arbitrary bytes: it must refuse or accept, never
// crash, read out of bounds or allocate beyond what the input holds; and the
// synthesizer's search for the preset headers on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "sf2_reader.h"

namespace sfman = yav::sfman;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sfman::MemorySource src(data, size);
    const sfman::ReadResult r = sfman::ReadSoundFont(src);
    // An accepted file holds one 38-byte record per preset plus the terminal.
    if (r.Ok() && (r.Font.Presets.size() + 1) * sfman::layout::phdr::kSize > size) std::abort();
    if (r.Font.Presets.size() > sfman::kMaxPresets) std::abort();
    if (!r.Ok() && (r.Message.empty() || !r.Font.Presets.empty())) std::abort();
    // The synthesizer's search for the preset headers stays inside the input,
    // and in a file the reader accepts finds the headers the reader listed.
    sfman::MemorySource again(data, size);
    const std::optional<sfman::Chunk> headers = sfman::FindPresetHeaders(again);
    if (headers && (headers->Body > size || headers->Size > size - headers->Body)) std::abort();
    if (r.Ok() &&
        (!headers || headers->Size != (r.Font.Presets.size() + 1) * sfman::layout::phdr::kSize))
        std::abort();
    return 0;
}
