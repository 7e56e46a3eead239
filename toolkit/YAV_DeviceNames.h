// SPDX-License-Identifier: MIT
// Helpers behind the device-name conventions that the three device classes
// share: names cut from fixed-size fields, list entries, lookup by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "YAV_Defines.h"

namespace yav::names {

// The field's text up to its first NUL, or the whole field when it has none.
inline std::string FromField(const char* field, size_t size) {
    const void* nul = std::memchr(field, 0, size);
    return std::string(field, nul ? static_cast<const char*>(nul) - field : size);
}

// A list entry: the name, or the decimal index, one space and the name.
inline std::string Entry(int32_t index, const std::string& name, bool withNumbers) {
    return withNumbers ? std::to_string(index) + ' ' + name : name;
}

// The lookup by name: exact comparison, the highest matching index wins, and
// Index is written only on a match. An index whose name cannot be read is
// skipped rather than compared under the previous device's name.
template <typename GetName>
int32_t Find(int32_t count, GetName&& getName, const std::string& name, int32_t& index) {
    int32_t found = -1;
    std::string current;
    for (int32_t i = 0; i < count; ++i) {
        if (getName(i, current) == YAV_OK && current == name) found = i;
    }
    if (found < 0) return YAV_ERR_NOTFOUND;
    index = found;
    return YAV_OK;
}

}  // namespace yav::names
