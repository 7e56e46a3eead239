// The SoundFont reader on arbitrary bytes: it must refuse or accept, never
// crash, read out of bounds or allocate beyond what the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sf2_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sfman::MemorySource src(data, size);
    const sfman::ReadResult r = sfman::ReadSoundFont(src);
    // An accepted file holds one 38-byte record per preset plus the terminal.
    if (r.Ok() && (r.Font.Presets.size() + 1) * sfman::kPresetRecordSize > size) std::abort();
    if (r.Font.Presets.size() > sfman::kMaxPresets) std::abort();
    if (!r.Ok() && (r.Message.empty() || !r.Font.Presets.empty())) std::abort();
    return 0;
}
