// SPDX-License-Identifier: MIT
#include "tell.h"

#include <cerrno>

#include <cstdarg>
#include <cstdio>

namespace yav::jack {

void Tell(const char* format, ...) {
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%s: ", program_invocation_short_name);
    if (used < 0) used = 0;
    va_list args;
    va_start(args, format);
    const int text =
        std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, args);
    va_end(args);
    // A text too long for the line is cut, and still ends the line.
    size_t length = static_cast<size_t>(used) + static_cast<size_t>(text < 0 ? 0 : text);
    if (length > sizeof line - 2) length = sizeof line - 2;
    line[length++] = '\n';
    std::fwrite(line, 1, length, stderr);
}

}  // namespace yav::jack
