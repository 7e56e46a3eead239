// SPDX-License-Identifier: MIT
// A small SoundFont writer for tests: a chunk tree that serialises to RIFF,
// so a test can build a valid file and then damage exactly one thing in it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sf2_layout.h"
#include "sf2_reader.h"

namespace sfman_test {

namespace layout = yav::sfman::layout;
using Bytes = std::vector<uint8_t>;

// Type decides what a node is. With a Type, Serialize writes the type and the Kids and ignores
// Data; with an empty Type it writes Data and ignores the Kids.
struct Node {
    std::string Id;    // four characters
    std::string Type;  // list type for RIFF and LIST chunks, else empty
    Bytes Data;        // body of a leaf chunk
    std::vector<Node> Kids;
    // Replaces just the number in the size field. The body is still written whole, and the
    // parent's size still counts the bytes really written, so the lie stays confined to this one
    // chunk.
    std::optional<uint32_t> Size;  // a lie about the size, when set
    bool Pad = true;               // write the pad byte after an odd body
};

// RIFF stores numbers low byte first. Shifting instead of copying memory gives that order on any
// host: 0x01020304 becomes 04 03 02 01.
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Works from the leaves up: each kid is serialised whole, header and pad included, before the
// parent's size is taken. A leaf of 5 bytes therefore writes size 5 but adds 8 + 5 + 1 = 14 bytes
// to its parent's body.
inline Bytes Serialize(const Node& n) {
    Bytes body;
    if (!n.Type.empty()) {
        body.insert(body.end(), n.Type.begin(), n.Type.end());
        for (const Node& k : n.Kids) {
            const Bytes kb = Serialize(k);
            body.insert(body.end(), kb.begin(), kb.end());
        }
    } else {
        body = n.Data;
    }
    Bytes out(n.Id.begin(), n.Id.end());
    Put32(out, n.Size.value_or(static_cast<uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    // Goes by the real body length, not by Size, and is left out of the chunk's own size field, as
    // RIFF has it. The parent does count it, because it is part of the returned bytes.
    if ((body.size() & 1u) != 0 && n.Pad) out.push_back(0);
    return out;
}

struct TestPreset {
    std::string Name;  // up to 20 bytes are stored
    uint16_t Number = 0;
    uint16_t Bank = 0;
};

struct FontPlan {
    std::vector<TestPreset> Presets;
    // An empty string is not the same as unset: it still writes an INAM chunk, holding one NUL
    // byte.
    std::optional<std::string> Name = std::string("Test Font");  // INAM; none when unset
    uint16_t Major = 2, Minor = 1;
    // Length of the smpl body in bytes. Sample points take two bytes each, so 64 gives sample
    // headers that end at point 32.
    uint32_t SampleBytes = 64;
    // Each preset plays its own instrument, whose one sample spans the sample
    // data: a zone with a modulator and an instrument generator per preset, a
    // global zone and a sample zone per instrument. Unset, presets have no
    // zones at all.
    bool Voiced = true;
    // Unset, no odd-sized chunk is followed by its pad byte, as .sf3 writers do.
    bool Padded = true;
};

// Size stays unset, so a fresh chunk tells the truth about its length until a test changes it.
inline Node Leaf(const std::string& id, Bytes data) {
    return Node{id, "", std::move(data), {}, {}, true};
}
inline Node List(const std::string& id, const std::string& type, std::vector<Node> kids) {
    return Node{id, type, {}, std::move(kids), {}, true};
}

// A fixed field: shorter names are filled up with NULs, longer ones are cut, and a name that fills
// the field has no NUL at its end.
inline void Name20(Bytes& b, const std::string& name) {
    char field[layout::kNameSize] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), layout::kNameSize));
    b.insert(b.end(), field, field + layout::kNameSize);
}

// Header records with the bag index each starts at, and the terminal one.
inline Bytes PresetRecords(const std::vector<TestPreset>& presets, uint16_t bagsEach = 1) {
    Bytes b;
    uint16_t bag = 0;
    // Captures bag by reference, so each record gets the running index at the moment of the call.
    // Three presets of one bag write 0, 1 and 2, and the terminal record writes 3, the end of the
    // last preset's bags.
    auto record = [&](const std::string& name, uint16_t number, uint16_t bank) {
        Name20(b, name);
        Put16(b, number);
        Put16(b, bank);
        Put16(b, bag);
        Put32(b, 0);  // library, genre, morphology
        Put32(b, 0);
        Put32(b, 0);
    };
    for (const TestPreset& p : presets) {
        record(p.Name, p.Number, p.Bank);
        // With bagsEach 0, for presets without zones, each index stays 0, which matches a bag list
        // that holds nothing but its terminal.
        bag = static_cast<uint16_t>(bag + bagsEach);
    }
    record("EOP", 0, 0);
    return b;
}

// Bag records (generator index, modulator index), the terminal one included.
inline Bytes BagRecords(const std::vector<std::pair<uint16_t, uint16_t>>& counts) {
    Bytes b;
    // Each pair in counts says how many generators and modulators a zone has, while a record holds
    // where they start, so the totals are written before the zone's own counts are added. Three
    // zones of {2, 1} give (0,0), (2,1), (4,2) and the terminal (6,3).
    uint16_t gen = 0, mod = 0;
    for (auto [gens, mods] : counts) {
        Put16(b, gen);
        Put16(b, mod);
        gen = static_cast<uint16_t>(gen + gens);
        mod = static_cast<uint16_t>(mod + mods);
    }
    Put16(b, gen);
    Put16(b, mod);
    return b;
}

// One four-byte record. A call with 0, 0 also makes the terminal record of a generator list.
inline void Generator(Bytes& b, uint16_t oper, uint16_t amount) {
    Put16(b, oper);
    Put16(b, amount);
}

inline constexpr uint16_t kPanGen = layout::gen::kPan, kReverbGen = layout::gen::kReverbSend,
                          kInstrumentGen = layout::gen::kInstrument,
                          kKeyRangeGen = layout::gen::kKeyRange,
                          kSampleGen = layout::gen::kSampleId;

// Here points counts 16-bit sample points, not bytes. Every sample spans the same data from 0 to
// points, so the samples overlap completely.
inline Bytes SampleRecords(size_t count, uint32_t points) {
    Bytes b;
    // Runs once more than count: the extra pass writes the terminal record, named EOS, with its
    // other fields zero.
    for (size_t i = 0; i <= count; ++i) {
        const bool last = i == count;
        Name20(b, last ? "EOS" : "Sample " + std::to_string(i));
        const uint32_t end = last ? 0 : points;
        Put32(b, 0);    // start
        Put32(b, end);  // end
        Put32(b, 0);    // loop start
        Put32(b, end);  // loop end
        Put32(b, last ? 0 : 44100);
        b.push_back(last ? 0 : 60);  // original pitch
        b.push_back(0);              // pitch correction
        Put16(b, 0);                 // link
        Put16(b, last ? 0 : layout::shdr::kMono);
    }
    return b;
}

// Overwrites the flag on the whole subtree, so a Pad set by hand on one chunk has to be set after
// this.
inline void SetPad(Node& n, bool pad) {
    n.Pad = pad;
    for (Node& k : n.Kids) SetPad(k, pad);
}

// RIFF sfbk { LIST INFO { ifil INAM } LIST sdta { smpl } LIST pdta { phdr ... shdr } }.
inline Node FontTree(const FontPlan& s) {
    Bytes ifil;
    Put16(ifil, s.Major);
    Put16(ifil, s.Minor);
    std::vector<Node> info{Leaf("ifil", ifil)};
    if (s.Name) {
        Bytes inam(s.Name->begin(), s.Name->end());
        // The closing NUL counts in the chunk size: "Test Font" makes a body of 10 bytes, a number
        // that the inam_oversized case quotes.
        inam.push_back(0);
        info.push_back(Leaf("INAM", inam));
    }
    // Without voices n is 0 and the loop below adds nothing, yet the pdta chunks are still
    // written, each of the zone, instrument and sample lists with just its terminal record.
    const size_t n = s.Voiced ? s.Presets.size() : 0;
    Bytes pgen, inst, igen, mods;
    // These counts must agree with the generators the loop below appends: two per preset zone,
    // then one and two for an instrument's pair of zones. If they differ, the bag indices no
    // longer meet the ends of the generator lists.
    std::vector<std::pair<uint16_t, uint16_t>> pbag(n, {2, 1}), ibag;
    // Preset i owns preset generators 2i and 2i+1, instrument bags 2i and 2i+1, and instrument
    // generators 3i to 3i+2. So preset generator 3 names the instrument of preset 1, and
    // instrument generator 5 names its sample; the damage table relies on these positions.
    for (size_t i = 0; i < n; ++i) {
        Generator(pgen, kPanGen, 0);
        Generator(pgen, kInstrumentGen, static_cast<uint16_t>(i));
        Name20(inst, "Instrument " + std::to_string(i));
        Put16(inst, static_cast<uint16_t>(2 * i));
        ibag.push_back({1, 0});  // the global zone
        ibag.push_back({2, 1});
        Generator(igen, kReverbGen, 100);
        // The low byte is the lowest key and the high byte the highest, so 0x7F00 covers keys 0 to
        // 127. The format wants a key range first in its zone and the sample generator last, hence
        // the order of these calls.
        Generator(igen, kKeyRangeGen, 0x7F00);
        Generator(igen, kSampleGen, static_cast<uint16_t>(i));
    }
    Name20(inst, "EOI");
    Put16(inst, static_cast<uint16_t>(2 * n));
    // Terminal records, which the last bag's indices point at. They go in after the loop: for
    // three presets the preset list has 6 generators and the terminal is record 6, the seventh.
    Generator(pgen, 0, 0);
    Generator(igen, 0, 0);
    // One record more than count, for the terminal. The real ones are all zeros too, as is the
    // terminal.
    auto modulators = [](size_t count) { return Bytes((count + 1) * layout::mod::kSize, 0); };
    // The bag step passed to PresetRecords has to follow Voiced: a step of 1 over an empty pbag
    // would point the headers past its end.
    std::vector<Node> pdta{Leaf("phdr", PresetRecords(s.Presets, s.Voiced ? 1 : 0)),
                           Leaf("pbag", BagRecords(pbag)),
                           Leaf("pmod", modulators(n)),
                           Leaf("pgen", pgen),
                           Leaf("inst", inst),
                           Leaf("ibag", BagRecords(ibag)),
                           Leaf("imod", modulators(n)),
                           Leaf("igen", igen),
                           Leaf("shdr", SampleRecords(n, s.SampleBytes / 2))};
    Node tree = List(
        "RIFF", "sfbk",
        {List("LIST", "INFO", info), List("LIST", "sdta", {Leaf("smpl", Bytes(s.SampleBytes, 0))}),
         List("LIST", "pdta", pdta)});
    // Comes last because Leaf and List create their nodes with Pad on.
    SetPad(tree, s.Padded);
    return tree;
}

// Lists are found by type and leaves by id, so "pdta" finds its list while "LIST" finds nothing.
// The first match wins, and the pointer holds until n.Kids is changed.
inline Node* Child(Node& n, const std::string& idOrType) {
    for (Node& k : n.Kids) {
        if (k.Type == idOrType || (k.Type.empty() && k.Id == idOrType)) return &k;
    }
    return nullptr;
}
// Path of list types and chunk ids, e.g. {"pdta", "phdr"}.
inline Node& At(Node& root, std::initializer_list<const char*> path) {
    // The root is not named in the path, and each step must exist in the tree, as the result of
    // Child is used without a check. The returned reference lies inside a Kids vector, so adding
    // or dropping siblings can invalidate it.
    Node* n = &root;
    for (const char* p : path) n = Child(*n, p);
    return *n;
}
inline void Drop(Node& parent, const std::string& idOrType) {
    for (size_t i = 0; i < parent.Kids.size(); ++i) {
        Node& k = parent.Kids[i];
        if (k.Type == idOrType || (k.Type.empty() && k.Id == idOrType)) {
            // Erasing shifts the later kids and leaves k stale, so the function returns at once.
            // Just the first match goes; with no match the tree is unchanged.
            parent.Kids.erase(parent.Kids.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

inline FontPlan SmallFont() {
    // The damage table counts on exactly this font: three presets give 4 preset headers, 4 preset
    // bags, 7 preset generators, 7 instrument bags, 10 instrument generators and 32 sample points,
    // terminals included. Changing it changes the numbers in the expected reasons.
    return FontPlan{{{"Grand Piano", 0, 0}, {"Strings", 48, 0}, {"Drums", 0, 128}}};
}

// One file per kind of damage, each built from the small valid font.
struct Damage {
    const char* Name;
    // Sizes are computed after this step, so enclosing chunks stay consistent with a changed body
    // unless Size is set.
    std::function<void(Node&)> Tree;     // applied before serialising
    // Headers are already written by now, so sizes in them stay as they were unless this step
    // rewrites them.
    std::function<void(Bytes&)> Bytes_;  // applied after
    yav::sfman::ReadError Expected;
    const char* Reason;  // what the user reads, or its distinctive part
};

inline std::vector<Damage> Damages() {
    using E = yav::sfman::ReadError;
    using namespace layout;
    // Stand for the step a case does not use. Build calls both functions unconditionally, and an
    // empty std::function would throw.
    auto none = [](Node&) {};
    auto keep = [](Bytes&) {};
    // Sets a 16- or 32-bit field of one record of a pdta chunk.
    auto set = [](const char* chunk, size_t recordSize, size_t record, size_t offset,
                  uint32_t value, size_t width = 2) {
        // Captures by value, since the returned function runs long after the call to set has
        // ended.
        return [=](Node& t) {
            Bytes& d = At(t, {"pdta", chunk}).Data;
            // Writes the low byte first, over bytes that must already exist. Record numbers start
            // at 0 and include the terminal, so record 3 of phdr is the small font's terminal
            // header.
            for (size_t i = 0; i < width; ++i)
                d[record * recordSize + offset + i] = static_cast<uint8_t>(value >> (8 * i));
        };
    };
    // The error often shows one record later than the change: setBag(1, 3) makes the indices 0, 3,
    // 2, 3, and it is header 2 that falls below its predecessor.
    auto setBag = [=](size_t record, uint16_t bag) {
        return set("phdr", phdr::kSize, record, phdr::kBag, bag);
    };
    auto grow = [](const char* chunk, size_t bytes) {
        return [=](Node& t) {
            Bytes& d = At(t, {"pdta", chunk}).Data;
            // The added zeros form extra records at the end, so the former terminal becomes an
            // ordinary record while the indices elsewhere still point at it.
            d.resize(d.size() + bytes, 0);
        };
    };
    return {
        {"not_riff", none, [](Bytes& b) { std::memcpy(b.data(), "RIFX", 4); }, E::NotSoundFont,
         "not a RIFF file"},
        {"wave_form", [](Node& t) { t.Type = "WAVE"; }, keep, E::NotSoundFont,
         "RIFF form is not 'sfbk'"},
        {"text_file", none,
         [](Bytes& b) {
             // Six bytes are fewer than in cut_in_header, yet the expected error is NotSoundFont:
             // a wrong signature is to be reported before a short length, except for an empty
             // file.
             b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
         },
         E::NotSoundFont, "not a RIFF file"},
        {"empty_file", none, [](Bytes& b) { b.clear(); }, E::Truncated,
         "file of 0 bytes is too short for a RIFF header"},
        {"cut_in_header", none, [](Bytes& b) { b.resize(10); }, E::Truncated,
         "file of 10 bytes is too short for a RIFF header"},
        {"cut_in_presets", none, [](Bytes& b) { b.resize(b.size() > 100 ? b.size() - 100 : 0); },
         E::Truncated, "bytes ends before its RIFF form of"},
        {"riff_too_small", [](Node& t) { t.Size = 2; }, keep, E::BadChunk,
         "RIFF form too small for its type"},
        {"trailing_bytes", none,
         [](Bytes& b) {
             // The RIFF size field is not updated, so these two bytes lie outside the form. The
             // next case enlarges the form instead.
             b.insert(b.end(), {1, 2});
         },
         E::TrailingData, "2 bytes follow the RIFF form"},
        {"riff_stray_byte", none,
         [](Bytes& b) {
             b.push_back(0);
             // The size at offset 4 leaves out the 8 bytes of id and size. Raising it with the
             // added byte puts that byte inside the form.
             const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
             std::memcpy(b.data() + 4, &riff, 4);  // little-endian host
         },
         E::BadChunk, "1 stray bytes at the end of the RIFF form"},
        {"sdta_oversized", [](Node& t) { At(t, {"sdta"}).Size = 0x7FFFFFF0u; }, keep, E::BadChunk,
         "chunk 'LIST' of 2147483632 bytes overruns the RIFF form, which has"},
        {"inam_oversized",
         [](Node& t) {
             At(t, {"INFO", "INAM"}).Size = 4000;
         },
         keep, E::BadChunk,
         "chunk 'INAM' of 4000 bytes overruns the INFO list, which has 10 bytes left"},
        {"list_without_type", [](Node& t) { At(t, {"INFO"}).Size = 2; }, keep, E::BadChunk,
         "LIST chunk too small for its type"},
        {"stray_bytes_in_pdta", [](Node& t) { At(t, {"pdta"}).Kids.push_back(Leaf("x", {})); },
         keep, E::BadChunk, "5 stray bytes at the end of the pdta list"},
        // Neither the padded nor the unpadded reading finds a chunk after it.
        {"odd_chunk_before_garbage",
         [](Node& t) {
             Node& inam = At(t, {"INFO", "INAM"});
             // Five bytes, so that the body is odd, and without a pad the next chunk starts right
             // behind it. Both edits use inam before the push_back below, which may move the
             // nodes.
             inam.Data = {'A', 'b', 'c', 0, 'x'};
             inam.Pad = false;
             // Written as 01 02 03 04, 02 00 00 00, 01 02. A reader that skips a pad byte takes 02
             // 03 04 02 as the id and 00 00 00 01 as the size, 16777216, with one byte left: the
             // numbers in the expected reason.
             At(t, {"INFO"}).Kids.push_back(Leaf(std::string("\x01\x02\x03\x04"), {1, 2}));
         },
         keep, E::BadChunk,
         "chunk '?\?\?\?' of 16777216 bytes overruns the INFO list, which has 1 bytes left"},
        {"inam_too_long",
         [](Node& t) {
             At(t, {"INFO", "INAM"}).Data = Bytes(300, 'n');
         },
         keep, E::BadChunk, "'INAM' chunk of 300 bytes, more than 256"},
        {"ifil_wrong_size",
         [](Node& t) {
             // Parentheses matter here: six bytes of value 2, where braces would make the two
             // bytes 6 and 2.
             At(t, {"INFO", "ifil"}).Data = Bytes(6, 2);
         },
         keep, E::BadChunk, "'ifil' chunk of 6 bytes, not 4"},
        {"version_1",
         [](Node& t) {
             // Major 1 and minor 0, low bytes first. The chunk keeps its four bytes, so the
             // version alone is wrong.
             At(t, {"INFO", "ifil"}).Data = {1, 0, 0, 0};
         },
         keep, E::BadVersion, "SoundFont version 1.0 is not supported"},
        {"no_ifil", [](Node& t) { Drop(At(t, {"INFO"}), "ifil"); }, keep, E::MissingChunk,
         "no 'ifil' chunk in the INFO list"},
        {"no_info", [](Node& t) { Drop(t, "INFO"); }, keep, E::MissingChunk, "no INFO list"},
        {"no_sdta", [](Node& t) { Drop(t, "sdta"); }, keep, E::MissingChunk, "no sdta list"},
        {"no_pdta", [](Node& t) { Drop(t, "pdta"); }, keep, E::MissingChunk, "no pdta list"},
        {"no_phdr", [](Node& t) { Drop(At(t, {"pdta"}), "phdr"); }, keep, E::MissingChunk,
         "no 'phdr' chunk"},
        {"no_shdr", [](Node& t) { Drop(At(t, {"pdta"}), "shdr"); }, keep, E::MissingChunk,
         "no 'shdr' chunk"},
        {"second_pdta", [](Node& t) { t.Kids.push_back(At(t, {"pdta"})); }, keep, E::DuplicateChunk,
         "second 'pdta' list"},
        {"second_phdr",
         [](Node& t) {
             // The argument is an element of the vector being extended; push_back copies it
             // correctly even when the vector has to grow.
             At(t, {"pdta"}).Kids.push_back(At(t, {"pdta", "phdr"}));
         },
         keep, E::DuplicateChunk, "second 'phdr' chunk"},
        {"phdr_partial_record",
         [](Node& t) {
             // Two bytes short of the four records: 4 * 38 - 2 = 150.
             At(t, {"pdta", "phdr"}).Data.resize(phdr::kSize * 4 - 2);
         },
         keep, E::BadRecords, "'phdr' chunk of 150 bytes is not a whole number of 38-byte records"},
        {"pbag_partial_record",
         [](Node& t) {
             At(t, {"pdta", "pbag"}).Data.resize(6);
         },
         keep, E::BadRecords, "'pbag' chunk of 6 bytes is not a whole number of 4-byte records"},
        {"phdr_without_terminal",
         [](Node& t) {
             // Zero bytes are a whole number of records, so this gets past the record size rule
             // and leaves the missing terminal as the fault.
             At(t, {"pdta", "phdr"}).Data.clear();
         },
         keep, E::NoTerminal, "'phdr' chunk lacks its terminal record"},
        {"second_smpl", [](Node& t) { At(t, {"sdta"}).Kids.push_back(Leaf("smpl", Bytes(4, 0))); },
         keep, E::DuplicateChunk, "second 'smpl' chunk"},
        {"bag_index_backwards", setBag(1, 3), keep, E::BadBagIndex,
         "preset header 2 has bag index 2, below the previous 3"},
        {"bag_index_past_bags", setBag(3, 9), keep, E::BadBagIndex,
         "preset header 3 (the terminal) has bag index 9, past the 4 preset bags"},
        {"first_bag_index_not_0", setBag(0, 1), keep, E::BadBagIndex,
         "preset header 0 has bag index 1, not 0"},
        {"terminal_bag_index_short", setBag(3, 2), keep, E::BadBagIndex,
         "preset header 3 (the terminal) has bag index 2, but the preset bags end at 3"},
        {"pbag_extra_record", grow("pbag", 4), keep, E::BadBagIndex,
         "preset header 3 (the terminal) has bag index 3, but the preset bags end at 4"},
        {"instrument_bag_backwards", set("inst", inst::kSize, 1, inst::kBag, 5), keep,
         E::BadBagIndex, "instrument header 2 has bag index 4, below the previous 5"},
        {"ibag_missing_terminal",
         [](Node& t) {
             // Cuts the last of seven records. The terminal instrument header still says 6, but
             // the remaining records are numbered 0 to 5.
             At(t, {"pdta", "ibag"}).Data.resize(6 * bag::kSize);
         },
         keep, E::BadBagIndex,
         "instrument header 3 (the terminal) has bag index 6, past the 6 instrument bags"},
        {"preset_generators_backwards", set("pbag", bag::kSize, 2, bag::kGenerator, 1), keep,
         E::BadZoneIndex, "preset bag 2 has generator index 1, below the previous 2"},
        {"preset_modulator_past_list", set("pbag", bag::kSize, 1, bag::kModulator, 50), keep,
         E::BadZoneIndex, "preset bag 1 has modulator index 50, past the 4 preset modulators"},
        {"first_generator_index_not_0", set("ibag", bag::kSize, 0, bag::kGenerator, 1), keep,
         E::BadZoneIndex, "instrument bag 0 has generator index 1, not 0"},
        {"pgen_extra_record", grow("pgen", 4), keep, E::BadZoneIndex,
         "preset bag 3 (the terminal) has generator index 6, but the preset generators end at 7"},
        {"imod_missing_terminal",
         [](Node& t) {
             // Leaves three of the four records, so the terminal bag's modulator index 3 has no
             // record to point at.
             At(t, {"pdta", "imod"}).Data.resize(3 * mod::kSize);
         },
         keep, E::BadZoneIndex,
         "instrument bag 6 (the terminal) has modulator index 3, past the 3 instrument modulators"},
        {"igen_terminal_short", set("ibag", bag::kSize, 6, bag::kGenerator, 8), keep,
         E::BadZoneIndex,
         "instrument bag 6 (the terminal) has generator index 8, but the instrument generators end "
         "at 9"},
        {"missing_instrument", set("pgen", gen::kSize, 3, gen::kAmount, 3), keep, E::BadReference,
         "preset generator 3 names instrument 3, but there are 3 instruments"},
        {"missing_sample", set("igen", gen::kSize, 5, gen::kAmount, 77), keep, E::BadReference,
         "instrument generator 5 names sample 77, but there are 3 samples"},
        {"no_instruments_named",
         [](Node& t) {
             Bytes inst;
             Name20(inst, "EOI");
             // Keeps the terminal's index equal to the six instrument bags that are still there,
             // so that the expected fault is the preset's reference to instrument 0 and not a bag
             // index.
             Put16(inst, 6);
             At(t, {"pdta", "inst"}).Data = inst;
         },
         keep, E::BadReference,
         "preset generator 1 names instrument 0, but there are 0 instruments"},
        {"sample_past_data", set("shdr", shdr::kSize, 0, shdr::kEnd, 33, 4), keep, E::BadSample,
         "sample header 0 ends at 33, beyond the 32 sample points of the sample data"},
        {"sample_starts_after_end", set("shdr", shdr::kSize, 1, shdr::kStart, 40, 4), keep,
         E::BadSample, "sample header 1 starts at 40, after its end 32"},
        {"sample_loop_past_data", set("shdr", shdr::kSize, 2, shdr::kLoopEnd, 1000, 4), keep,
         E::BadSample,
         "sample header 2 loops from 0 to 1000, beyond the 32 sample points of the sample data"},
        {"compressed_sample_past_data",
         [=](Node& t) {
             set("shdr", shdr::kSize, 2, shdr::kType, shdr::kCompressed | shdr::kMono)(t);
             set("shdr", shdr::kSize, 2, shdr::kEnd, 65, 4)(t);
         },
         keep, E::BadSample, "sample header 2 ends at 65, beyond the 64 bytes of the sample data"},
    };
}

// The two damage steps run on either side of Serialize. With no damage given, the result is the
// font just as the plan describes it.
inline Bytes Build(const FontPlan& plan, const Damage* damage = nullptr) {
    Node tree = FontTree(plan);
    if (damage) damage->Tree(tree);
    Bytes b = Serialize(tree);
    if (damage) damage->Bytes_(b);
    return b;
}

// The small font with the named damage; empty when there is no such damage.
inline Bytes Damaged(const std::string& name) {
    // The table is made anew for each call and lives until the loop ends, so the pointer to d
    // stays valid throughout Build.
    for (const Damage& d : Damages()) {
        if (d.Name == name) return Build(SmallFont(), &d);
    }
    // The empty_file case also yields no bytes, so an empty result alone does not show that the
    // name was unknown.
    return {};
}

}  // namespace sfman_test
