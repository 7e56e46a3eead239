// SPDX-License-Identifier: MIT
// The JACK layer's one way to standard error (libjack's own is silenced).
#pragma once

namespace yav::jack {

// Writes one line, "<program>: " and the printf-style text, to standard
// error in a single write, so that lines of several threads never mix.
void Tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace yav::jack
