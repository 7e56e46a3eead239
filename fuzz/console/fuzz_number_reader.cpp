// SPDX-License-Identifier: MIT
// Any bytes at the prompts: the reader must end, never crash, keep no more
// of a token than it promises, and agree with the parser about what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "number_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    yav::console::NumberReader reader(in);
    for (size_t i = 0; i <= size && !reader.AtEnd(); ++i) {
        const auto r = reader.Read();
        if (r.text.size() > yav::console::kKeptText) std::abort();
        if (!r.text.empty() && !r.cut) {
            const auto again = yav::console::ParseNumber(r.text);
            if (again.error != r.error || again.value != r.value) std::abort();
        }
    }
    return 0;
}
