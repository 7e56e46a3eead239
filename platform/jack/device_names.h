// SPDX-License-Identifier: MIT
// The names the device lists show. A capability record holds 31 bytes of
// name, and JACK's full port names are often longer: bridged hardware ports
// read "a2j:USB MIDI Keyboard [20] (capture): port B", and every port of one
// device shares the first 31 bytes. Programs pick a device by its name, so
// every name of a list must be unique and still say which port it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace yav::jack {

// A name that does not fit in `limit` bytes keeps its beginning and its end
// (where ports of one device differ), joined by an ellipsis, cut only at
// UTF-8 character boundaries.
std::string ShortName(const std::string& name, size_t limit);

// One shown name per full name, in the same order, each at most `limit`
// bytes and all different: when shortening leaves two equal, the later
// ones carry a number (" #2", " #3" ...) that no other name of the list has.
std::vector<std::string> ShownNames(const std::vector<std::string>& full, size_t limit);

}  // namespace yav::jack
