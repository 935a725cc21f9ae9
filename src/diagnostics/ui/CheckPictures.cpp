/*
 * Draws the check windows' pictures with QPainter instead of loading them. CheckPicture first
 * handles the lamp ids, which have fixed colours and sizes. It then looks the id up in the key and
 * sensor table and draws a labelled rounded square, either in the key's colour or in grey. An
 * unknown id gives a null pixmap. Text on the squares is white or near-black, whichever has the
 * higher contrast ratio with the fill.
 */
#include "diagnostics/ui/CheckPictures.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

struct Picture {
    const char* label;
    QColor colour;
    bool grey;
};

// Keys and sensors: the same picture in colour while set, in grey while clear.
const std::map<int, Picture>& Pictures() {
    // Each key or sensor has two ids, one drawn in its colour and one drawn in grey. The table is
    // built once, on first use.
    static const std::map<int, Picture> pictures = {
        {158, {"STOP", QColor(200, 30, 30), false}},
        {157, {"STOP", QColor(200, 30, 30), true}},
        {137, {"START", QColor(30, 160, 60), false}},
        {138, {"START", QColor(30, 160, 60), true}},
        {225, {"POWER", QColor(0, 170, 190), false}},
        {226, {"POWER", QColor(0, 170, 190), true}},
        {1339, {"JOB", QColor(230, 140, 0), false}},
        {1340, {"JOB", QColor(230, 140, 0), true}},
        {1341, {"DFR", QColor(150, 60, 190), false}},
        {1342, {"DFR", QColor(150, 60, 190), true}},
        {142, {"Door", QColor(90, 90, 200), false}},
        {141, {"Door", QColor(90, 90, 200), true}},
        {144, {"Regist", QColor(30, 120, 200), false}},
        {139, {"Regist", QColor(30, 120, 200), true}},
        {143, {"Feed", QColor(30, 120, 200), false}},
        {140, {"Feed", QColor(30, 120, 200), true}},
        {1347, {"Regi\nRight", QColor(30, 120, 200), false}},
        {1348, {"Regi\nRight", QColor(30, 120, 200), true}},
        {1345, {"Regi\nMid", QColor(30, 120, 200), false}},
        {1346, {"Regi\nMid", QColor(30, 120, 200), true}},
        {1343, {"Regi\nLeft", QColor(30, 120, 200), false}},
        {1344, {"Regi\nLeft", QColor(30, 120, 200), true}},
    };
    return pictures;
}

// Relative luminance of a colour, and the contrast of two luminances (1 to 21).
double Luminance(const QColor& c) {
    // The sRGB linearisation of one channel given from 0 to 1, as used for relative luminance.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(double a, double b) {
    // White against black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal luminances give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// White or near-black, whichever reads better on the fill.
QColor TextOn(const QColor& fill) {
    const QColor dark(30, 30, 30);
    const double l = Luminance(fill);
    // Ties go to white. The grey fill 200,200,200 has a luminance of about 0.58, which gives a
    // contrast of about 1.7 against white and about 10 against the dark colour, so its text is
    // drawn dark.
    return Contrast(l, Luminance(Qt::white)) >= Contrast(l, Luminance(dark)) ? QColor(Qt::white)
                                                                             : dark;
}

QPixmap Lamp(QColor colour, const char* text, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(colour.darker(150));
    p.drawEllipse(2, 2, size - 4, size - 4);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    // The font is a third of the size, which is 10 pixels on the 32-pixel verdict lamps.
    font.setPixelSize(size / 3);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

QPixmap CheckPicture(int bitmapId) {
    switch (bitmapId) {
    case 217:
        return Lamp(QColor(30, 170, 60), "OK", 32);
    case 218:
        return Lamp(QColor(170, 170, 170), "", 32);
    case 221:
        return Lamp(QColor(30, 120, 200), "I", 16);
    case 220:
        return Lamp(QColor(30, 170, 60), "II", 16);
    case 187:
        return Lamp(QColor(220, 40, 40), "", 20);
    case 186:
        return Lamp(QColor(170, 170, 170), "", 20);
    default:
        break;
    }
    const auto it = Pictures().find(bitmapId);
    if (it == Pictures().end()) {
        // A null pixmap, so a label given it shows nothing.
        return {};
    }
    const Picture& picture = it->second;
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = picture.grey ? QColor(200, 200, 200) : picture.colour;
    p.setBrush(fill);
    p.setPen(fill.darker(140));
    p.drawRoundedRect(1, 1, 46, 46, 8, 8);
    p.setPen(TextOn(fill));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, picture.label);
    return pixmap;
}
