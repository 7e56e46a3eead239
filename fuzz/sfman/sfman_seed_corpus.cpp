// SPDX-License-Identifier: MIT
// Writes the fuzz target's seeds: valid SoundFonts (padded and not, with and
// without instruments and samples) and one per kind of damage, made by the
// tests' writer. Usage: sfman_seed_corpus <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "sfman_sf2_writer.h"

using namespace sfman_test;

namespace {
bool Write(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = Write(dir + "/valid_small", Build(SmallFont()));
    FontPlan none = SmallFont();
    none.Name.reset();
    none.Presets.clear();
    ok = Write(dir + "/valid_empty_unnamed", Build(none)) && ok;
    FontPlan many;
    for (uint16_t i = 0; i < 40; ++i)
        many.Presets.push_back({"Preset " + std::to_string(i), i, uint16_t(i / 8)});
    many.SampleBytes = 1;
    ok = Write(dir + "/valid_many_odd_samples", Build(many)) && ok;
    // As .sf3 files are written: no pad byte after any odd-sized chunk.
    FontPlan unpadded = SmallFont();
    unpadded.Major = 3;
    unpadded.SampleBytes = 99;
    unpadded.Padded = false;
    ok = Write(dir + "/valid_unpadded_v3", Build(unpadded)) && ok;
    FontPlan zoneless = SmallFont();
    zoneless.Voiced = false;
    ok = Write(dir + "/valid_presets_without_zones", Build(zoneless)) && ok;
    for (const Damage& d : Damages())
        ok = Write(dir + "/damaged_" + d.Name, Build(SmallFont(), &d)) && ok;
    return ok ? 0 : 1;
}
