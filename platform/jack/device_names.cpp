// SPDX-License-Identifier: MIT
#include "device_names.h"

#include <set>

namespace yav::jack {
namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026, 3 bytes
constexpr size_t kEllipsisSize = sizeof(kEllipsis) - 1;

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ShortName(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    if (limit <= kEllipsisSize) {
        size_t n = limit;
        while (n > 0 && Continuation(name[n])) --n;
        return name.substr(0, n);
    }
    const size_t room = limit - kEllipsisSize;
    // The end gets the smaller half: it is usually the shorter part that
    // differs ("port B", "[20]").
    size_t head = room - room / 2;
    size_t tail = name.size() - room / 2;
    while (head > 0 && Continuation(name[head])) --head;
    while (tail < name.size() && Continuation(name[tail])) ++tail;
    return name.substr(0, head) + kEllipsis + name.substr(tail);
}

std::vector<std::string> ShownNames(const std::vector<std::string>& full, size_t limit) {
    std::vector<std::string> shown;
    shown.reserve(full.size());
    std::set<std::string> plain;  // every name as shortening alone makes it
    for (const auto& f : full) plain.insert(ShortName(f, limit));
    std::set<std::string> taken;
    for (const auto& f : full) {
        std::string name = ShortName(f, limit);
        for (unsigned k = 2; taken.count(name) != 0; ++k) {
            const std::string suffix = " #" + std::to_string(k);
            std::string numbered =
                ShortName(f, limit > suffix.size() ? limit - suffix.size() : 0) + suffix;
            // Nor a name that another port shows of its own accord.
            if (plain.count(numbered) == 0) name = std::move(numbered);
        }
        taken.insert(name);
        shown.push_back(std::move(name));
    }
    return shown;
}

}  // namespace yav::jack
