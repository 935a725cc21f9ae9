#pragma once

// The pictures of the check windows, drawn rather than loaded: the verdict lamps (217 OK,
// 218 not OK), the keys and sensors of the sensor check in colour (set) and grey (clear), the
// phase marks (221 phase I, 220 phase II) and the analog pages' detect lamps (187 on, 186 off).

#include <QPixmap>

QPixmap CheckPicture(int bitmapId);

// A key or sensor of the sensor word as the check windows show it: its bit, its picture
// control, and its bitmap while the bit is set (in colour) and while it is clear (grey).
struct SensorPicture {
    int bit;
    int picture;
    int setBitmap;
    int clearBitmap;
};

inline constexpr SensorPicture kSensorPictures[] = {
    {31, 1022, 158, 157},   {30, 1021, 137, 138},  {29, 1321, 225, 226}, {28, 1323, 1339, 1340},
    {27, 1322, 1341, 1342}, {26, 1023, 142, 141},  {25, 1024, 144, 139}, {24, 1025, 143, 140},
    {2, 1027, 1347, 1348},  {1, 1026, 1345, 1346}, {0, 1028, 1343, 1344}};
