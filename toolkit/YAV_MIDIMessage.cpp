#include "YAV_MIDIMessage.h"

TYAV_MIDIMessage::TYAV_MIDIMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2,
                                   uint32_t ATimestamp) {
    SetMessage(AStatus, AData1, AData2, ATimestamp);
}

void TYAV_MIDIMessage::SetMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2,
                                  uint32_t ATimestamp) {
    Status = AStatus;
    Data1 = AData1;
    Data2 = AData2;
    Timestamp = ATimestamp;
}
