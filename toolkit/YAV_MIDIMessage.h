// One received MIDI short message.
#pragma once

#include <cstdint>

#include "YAV_Defines.h"

class TYAV_MIDIMessage : public TObject {
public:
    TYAV_MIDIMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2, uint32_t ATimestamp);
    ~TYAV_MIDIMessage() override = default;

    void SetMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2, uint32_t ATimestamp);

    uint32_t Timestamp = 0;  // milliseconds since the input was started
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
};
