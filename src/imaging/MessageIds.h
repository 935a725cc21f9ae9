#pragma once

#include <cstdint>

// Ids shared by CMessageLong and CMessageString. Ids 1 to 47 and 53 are scan-setting parameters
// applied by the settings record; the ones the scan pipeline sends are named here.
enum MessageId : int32_t {
    kMsgIdXResolution = 2,
    kMsgIdYResolution = 3,
    kMsgIdScanWidth = 4,
    kMsgIdScanLength = 5,
    kMsgIdBitsPerSample = 8,
    kMsgIdSamplesPerPixel = 9,
    kMsgIdBytesPerLine = 10,
    kMsgIdScanMode = 11,
    kMsgIdScanModeParameter = 12,
    kMsgIdBytesWritten = 49,
    kMsgIdBytesCompared = 51,
    kMsgIdProgressRange = 52,
    kMsgIdOutputMode = 53,
    kMsgIdStatusText = 56,
    kMsgIdStatusText2 = 57,
};

// The highest id of the contiguous block of scan-setting parameters (53 is one more).
inline constexpr int32_t kMsgIdLastSetting = 47;

// True for the ids that the settings record applies.
constexpr bool IsSettingMessageId(int32_t id) {
    return (id >= 1 && id <= kMsgIdLastSetting) || id == kMsgIdOutputMode;
}
