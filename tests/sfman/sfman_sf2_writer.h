// A small SoundFont writer for tests: a chunk tree that serialises to RIFF,
// so a test can build a valid file and then damage exactly one thing in it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sf2_reader.h"

namespace sfman_test {

using Bytes = std::vector<uint8_t>;

// One chunk of the tree. With a Type it is a list, whose body is the Type and then the serialised
// Kids; with an empty Type it is a leaf, whose body is Data. Serialize ignores the other field, so
// Data set on a list or Kids set on a leaf never reach the file.
struct Node {
    std::string Id;    // four characters
    std::string Type;  // list type for RIFF and LIST chunks, else empty
    Bytes Data;        // body of a leaf chunk
    std::vector<Node> Kids;
    // Replaces the number in the size field only; the body is still written in full, so the header
    // and the bytes after it disagree.
    std::optional<uint32_t> Size;  // a lie about the size, when set
    // Makes no difference to a body of even length.
    bool Pad = true;               // write the pad byte after an odd body
};

// Shifting gives little-endian bytes on any host: 0x01020304 is stored as 04 03 02 01.
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Kids are serialised before their parent's header, so a parent's size follows from whatever a
// test changed below it and counts the kids' headers and pad bytes. A leaf with 3 bytes of data
// says size 3 but adds 8 + 3 + 1 = 12 bytes to its parent's body.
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
    // Goes by the real body length, not by Size, so a false size does not also move the pad. The
    // pad is left out of the chunk's own size, as RIFF has it.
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
    std::optional<std::string> Name = std::string("Test Font");  // INAM; none when unset
    // Stored in ifil as two 16-bit values, major first.
    uint16_t Major = 2, Minor = 1;
    uint32_t SampleBytes = 64;
};

// Node is filled by position here and in List, so a field added or moved in Node must be matched
// in both.
inline Node Leaf(const std::string& id, Bytes data) {
    return Node{id, "", std::move(data), {}, {}, true};
}
inline Node List(const std::string& id, const std::string& type, std::vector<Node> kids) {
    return Node{id, type, {}, std::move(kids), {}, true};
}

// Builds the phdr body: 38 bytes a record, being 20 of name, three 16-bit values and three 32-bit
// zeros. Each preset owns one bag, so three presets get bag indexes 0, 1 and 2, and the terminal
// record gets 3.
inline Bytes PresetRecords(const std::vector<TestPreset>& presets) {
    Bytes b;
    uint16_t bag = 0;
    auto record = [&](const std::string& name, uint16_t number, uint16_t bank) {
        char field[20] = {};
        // A shorter name is filled up with zeros; one of 20 bytes or more is cut at 20 and has no
        // terminating zero.
        std::memcpy(field, name.data(), name.size() < 20 ? name.size() : 20);
        b.insert(b.end(), field, field + 20);
        Put16(b, number);
        Put16(b, bank);
        Put16(b, bag);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);
    };
    for (const TestPreset& p : presets) {
        record(p.Name, p.Number, p.Bank);
        ++bag;
    }
    // The terminal record's bag index marks where the last preset's bags end, so it must come
    // after the last increment.
    record("EOP", 0, 0);
    return b;
}

// RIFF sfbk { LIST INFO { ifil INAM } LIST sdta { smpl } LIST pdta { phdr ... shdr } },
// one preset bag per preset plus the terminal ones.
inline Node FontTree(const FontPlan& s) {
    Bytes ifil;
    Put16(ifil, s.Major);
    Put16(ifil, s.Minor);
    std::vector<Node> info{Leaf("ifil", ifil)};
    if (s.Name) {
        Bytes inam(s.Name->begin(), s.Name->end());
        // INAM text ends in a zero: "Test Font" takes 10 bytes, an even length that needs no pad.
        inam.push_back(0);
        info.push_back(Leaf("INAM", inam));
    }
    const size_t presets = s.Presets.size();
    auto records = [](size_t count, size_t size) { return Bytes(count * size, 0); };
    // The extra record is the one the terminal preset's bag index points to: three presets need
    // four bags, 16 bytes.
    Bytes pbag = records(presets + 1, 4);
    std::vector<Node> pdta{Leaf("phdr", PresetRecords(s.Presets)),
                           Leaf("pbag", pbag),
                           Leaf("pmod", records(1, 10)),
                           Leaf("pgen", records(1, 4)),
                           Leaf("inst", records(1, 22)),
                           Leaf("ibag", records(1, 4)),
                           Leaf("imod", records(1, 10)),
                           Leaf("igen", records(1, 4)),
                           Leaf("shdr", records(1, 46))};
    return List(
        "RIFF", "sfbk",
        {List("LIST", "INFO", info), List("LIST", "sdta", {Leaf("smpl", Bytes(s.SampleBytes, 0))}),
         List("LIST", "pdta", pdta)});
}

// Lists are matched by their type and leaves by their id, so "LIST" finds nothing. Only the first
// match is returned, and the pointer is good only until n.Kids grows or shrinks.
inline Node* Child(Node& n, const std::string& idOrType) {
    for (Node& k : n.Kids) {
        if (k.Type == idOrType || (k.Type.empty() && k.Id == idOrType)) return &k;
    }
    return nullptr;
}
// Path of list types and chunk ids, e.g. {"pdta", "phdr"}.
inline Node& At(Node& root, std::initializer_list<const char*> path) {
    // Every name on the path must exist, as Child's result is dereferenced at once.
    Node* n = &root;
    for (const char* p : path) n = Child(*n, p);
    return *n;
}
// Removes the first match directly under parent. Without a match the tree stays as it was.
inline void Drop(Node& parent, const std::string& idOrType) {
    for (size_t i = 0; i < parent.Kids.size(); ++i) {
        Node& k = parent.Kids[i];
        if (k.Type == idOrType || (k.Type.empty() && k.Id == idOrType)) {
            parent.Kids.erase(parent.Kids.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The damages count on these three presets: with the terminal record they make four phdr records,
// numbered 0 to 3.
inline FontPlan SmallFont() {
    return FontPlan{{{"Grand Piano", 0, 0}, {"Strings", 48, 0}, {"Drums", 0, 128}}};
}

// One file per kind of damage, each built from the small valid font.
struct Damage {
    const char* Name;
    std::function<void(Node&)> Tree;     // applied before serialising
    std::function<void(Bytes&)> Bytes_;  // applied after
    sfman::ReadError Expected;
};

inline std::vector<Damage> Damages() {
    using E = sfman::ReadError;
    // Build calls both steps of a damage without testing them, and an empty std::function would
    // throw, so an unused step gets one of these.
    auto none = [](Node&) {};
    auto keep = [](Bytes&) {};
    // The bag index lies 24 bytes into a record, after the name, number and bank. Valid indexes
    // run 0, 1, 2, 3: putting 3 in record 1 makes record 2 step back to 2, and putting 9 in record
    // 3 points past the four bags.
    auto setBag = [](Node& t, size_t record, uint16_t bag) {
        Bytes& d = At(t, {"pdta", "phdr"}).Data;
        d[record * 38 + 24] = static_cast<uint8_t>(bag);
        d[record * 38 + 25] = static_cast<uint8_t>(bag >> 8);
    };
    return {
        {"not_riff", none, [](Bytes& b) { std::memcpy(b.data(), "RIFX", 4); }, E::NotSoundFont},
        {"wave_form", [](Node& t) { t.Type = "WAVE"; }, keep, E::NotSoundFont},
        {"text_file", none,
         [](Bytes& b) {
             // Shorter than a chunk header, yet expected as NotSoundFont and not Truncated,
             // because its first bytes already differ from "RIFF".
             b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
         },
         E::NotSoundFont},
        {"empty_file", none, [](Bytes& b) { b.clear(); }, E::Truncated},
        {"cut_in_header", none, [](Bytes& b) { b.resize(10); }, E::Truncated},
        {"cut_in_presets", none, [](Bytes& b) { b.resize(b.size() - 100); }, E::Truncated},
        {"riff_too_small", [](Node& t) { t.Size = 2; }, keep, E::BadChunk},
        {"trailing_bytes", none,
         [](Bytes& b) {
             b.insert(b.end(), {1, 2});
         },
         E::TrailingData},
        {"riff_odd_without_pad", none,
         [](Bytes& b) {
             b.push_back(0);
             // The added byte is counted into the RIFF size, which leaves out the 8-byte header.
             // The form thus has an odd length with no pad after it, rather than a trailing byte.
             const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
             std::memcpy(b.data() + 4, &riff, 4);  // little-endian host
         },
         E::MissingPad},
        {"sdta_oversized", [](Node& t) { At(t, {"sdta"}).Size = 0x7FFFFFF0u; }, keep, E::BadChunk},
        {"inam_oversized",
         [](Node& t) {
             At(t, {"INFO", "INAM"}).Size = 4000;
         },
         keep, E::BadChunk},
        {"list_without_type", [](Node& t) { At(t, {"INFO"}).Size = 2; }, keep, E::BadChunk},
        {"stray_bytes_in_pdta", [](Node& t) { At(t, {"pdta"}).Kids.push_back(Leaf("x", {})); },
         keep, E::BadChunk},
        {"inam_odd_without_pad",
         [](Node& t) {
             Node& inam = At(t, {"INFO", "INAM"});
             // INAM is the last chunk in INFO, so nothing follows its five bytes there. INFO's own
             // body becomes odd too, but still gets its pad.
             inam.Data = {'A', 'b', 'c', 0, 'x'};
             inam.Pad = false;
         },
         keep, E::MissingPad},
        {"inam_too_long",
         [](Node& t) {
             // An even length, so that no pad is involved and only the length is wrong.
             At(t, {"INFO", "INAM"}).Data = Bytes(300, 'n');
         },
         keep, E::BadChunk},
        {"ifil_wrong_size",
         [](Node& t) {
             At(t, {"INFO", "ifil"}).Data = Bytes(6, 2);
         },
         keep, E::BadChunk},
        {"version_1",
         [](Node& t) {
             At(t, {"INFO", "ifil"}).Data = {1, 0, 0, 0};
         },
         keep, E::BadVersion},
        {"no_ifil", [](Node& t) { Drop(At(t, {"INFO"}), "ifil"); }, keep, E::MissingChunk},
        {"no_info", [](Node& t) { Drop(t, "INFO"); }, keep, E::MissingChunk},
        {"no_sdta", [](Node& t) { Drop(t, "sdta"); }, keep, E::MissingChunk},
        {"no_pdta", [](Node& t) { Drop(t, "pdta"); }, keep, E::MissingChunk},
        {"no_phdr", [](Node& t) { Drop(At(t, {"pdta"}), "phdr"); }, keep, E::MissingChunk},
        {"no_shdr", [](Node& t) { Drop(At(t, {"pdta"}), "shdr"); }, keep, E::MissingChunk},
        {"second_pdta", [](Node& t) { t.Kids.push_back(At(t, {"pdta"})); }, keep,
         E::DuplicateChunk},
        {"second_phdr",
         [](Node& t) {
             // The pushed chunk is an element of the same vector; push_back has to allow for that
             // even when it reallocates.
             At(t, {"pdta"}).Kids.push_back(At(t, {"pdta", "phdr"}));
         },
         keep, E::DuplicateChunk},
        {"phdr_partial_record",
         [](Node& t) {
             // Two bytes short of four whole records: 150 instead of 152.
             At(t, {"pdta", "phdr"}).Data.resize(38 * 4 - 2);
         },
         keep, E::BadRecords},
        {"pbag_partial_record",
         [](Node& t) {
             At(t, {"pdta", "pbag"}).Data.resize(6);
         },
         keep, E::BadRecords},
        {"phdr_without_terminal",
         [](Node& t) {
             // Zero bytes is still a whole number of records, so what is missing is the terminal
             // one.
             At(t, {"pdta", "phdr"}).Data.clear();
         },
         keep, E::NoTerminal},
        {"bag_index_backwards", [=](Node& t) { setBag(t, 1, 3); }, keep, E::BadBagIndex},
        {"bag_index_past_bags", [=](Node& t) { setBag(t, 3, 9); }, keep, E::BadBagIndex},
    };
}

// Tree damage comes before serialising, so the sizes around it are worked out again; byte damage
// comes after, so nothing corrects it.
inline Bytes Build(const FontPlan& plan, const Damage* damage = nullptr) {
    Node tree = FontTree(plan);
    if (damage) damage->Tree(tree);
    Bytes b = Serialize(tree);
    if (damage) damage->Bytes_(b);
    return b;
}

}  // namespace sfman_test
