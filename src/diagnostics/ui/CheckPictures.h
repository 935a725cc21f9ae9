#pragma once

// The pictures of the check windows, drawn rather than loaded: the verdict lamps (217 OK,
// 218 not OK), the keys and sensors of the sensor check in colour (set) and grey (clear), the
// phase marks (221 phase I, 220 phase II) and the analog pages' detect lamps (187 on, 186 off).

#include <QPixmap>

QPixmap CheckPicture(int bitmapId);
