// SPDX-License-Identifier: MIT
// What the toolkit's device classes share: the root object class, result
// codes and the list type for device names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "YAV_Export.h"

// Root of the toolkit's classes; owners create and destroy objects explicitly.
class YAV_API TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

inline constexpr int32_t YAV_OK = 0;
inline constexpr int32_t YAV_ERR_FAILED = 1;
inline constexpr int32_t YAV_ERR_BADDEVICE = 2;
inline constexpr int32_t YAV_ERR_NOTFOUND = 3;
inline constexpr int32_t YAV_ERR_MMSYSTEM = 100;
inline constexpr int32_t YAV_ERR_NOSFMANAGER = 500;
inline constexpr int32_t YAV_ERR_SFMANAGERINIT = 501;
inline constexpr int32_t YAV_ERR_SFBADDEVICE = 502;

// 8-bit text exactly as the platform or the manager reports it.
using StringArray = std::vector<std::string>;
