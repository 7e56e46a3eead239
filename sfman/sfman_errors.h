// SPDX-License-Identifier: MIT
// What our manager library's table functions answer: 0 on success, else one
// of these. The toolkit records the value and only tells 0 from the rest.
#pragma once

#include <cstdint>

namespace yav::sfman {

enum Result : int32_t {
    kOk = 0,
    kNotSupported = 1,    // a table slot this library does not serve
    kBadVersion = 2,      // the entry was asked for an interface other than 0x00010001
    kBadArgument = 3,     // a null cell, record or text address
    kBadDevice = 4,       // a device index not below the device count (65535 included)
    kNotOpen = 5,         // a query, or a close, on a device that is not open
    kBankNotInUse = 6,    // the bank name of a bank that holds no preset
    kPresetNotFound = 7,  // the name of a preset the bank does not hold
    kDeviceFile = 8,      // the device's lines in the device file were not understood
    kFileUnreadable = 9,  // a SoundFont file of the device could not be opened or read
    kNotSoundFont = 10,   // a file of the device is not a RIFF 'sfbk' file
    kTruncated = 11,      // a file of the device ends before its RIFF form does
    kMalformed = 12,      // a file of the device breaks the SoundFont structure
    kFileVersion = 13,    // a file of the device has a SoundFont version we do not know
    kNoMemory = 14,       // memory ran out
};

}  // namespace yav::sfman

// Rules of the calls, beyond the contract:
// - SfOpen reads every SoundFont file of the device. If one is refused, SfOpen
//   answers why (kDeviceFile .. kFileVersion) and the device holds that answer:
//   every query on it answers the same until SfClose, which succeeds. SfOpen
//   on an open device succeeds and changes nothing; on a refused one it reads
//   the files again.
// - SfClose of a device that is neither open nor refused answers kNotOpen.
// - SfQueryBank leaves 65535 in the cell for a bank that holds no preset and
//   answers 0; for any refused call (bad device, not open, refused device) it
//   also leaves 65535, so the bank never looks in use.
// - Bank and preset names are written into the caller's buffer, at most its
//   capacity of characters plus a NUL, and the record's length field is set
//   to the bytes written including the NUL. The text address is never changed.
// - The device list is read when the entry accepts the version, unless a
//   device is open then; device names and counts never need a SoundFont read.
