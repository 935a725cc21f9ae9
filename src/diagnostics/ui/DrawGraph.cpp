/*
 * Draws the monitor's curves into bitmap_, an image the size of the plot area, and paintEvent
 * copies that image into the widget, then adds the level marks on the left and the legend above.
 * PlotLine and PlotColorLines store the buffers, the mode and the curve count. DrawCurves then
 * repaints the background and the stored curves into the image and asks for a repaint. resizeEvent
 * rebuilds the image at the new plot size and reruns DrawCurves from the same stored state.
 * Divisions, full scale and level line take effect the next time the background or the widget is
 * painted.
 */
#include "diagnostics/ui/DrawGraph.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <vector>

#include "config/LocText.h"
#include "diagnostics/SensorMonitor.h"

namespace {

// Room for the level numbers on the left and the legend above the plot.
constexpr int kLevelRoom = 34;
// The legend's text baseline sits 4 pixels above the plot's top edge, at y 12 inside this band.
constexpr int kLegendRoom = 16;
constexpr int kLevels = 4; // level marks between 0 and full scale

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kLabel(200, 200, 200);

QString Tr(const char* source) {
    return QString::fromStdString(LocTranslate(source));
}

} // namespace

CDrawGraph::CDrawGraph(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole widget black before drawing, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A 1x1 black image gives paintEvent something valid to draw before the first resizeEvent
    // sizes the image to the plot.
    bitmap_ = QImage(1, 1, QImage::Format_RGB32);
    bitmap_.fill(Qt::black);
}

// The plot starts 34 pixels from the left and 16 from the top, and leaves 1 pixel on the right and
// 6 below. A 556x204 widget gets a 521x182 plot at (34,16). Both sides are at least 1, so the
// image is never empty.
QRect CDrawGraph::PlotArea() const {
    return QRect(kLevelRoom, kLegendRoom, std::max(1, width() - kLevelRoom - 1),
                 std::max(1, height() - kLegendRoom - 6));
}

void CDrawGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new QImage has undefined content, so it must be fully redrawn before it is shown.
    bitmap_ = QImage(PlotArea().size(), QImage::Format_RGB32);
    // A new size keeps what was shown: the last curves, drawn to the new size.
    DrawCurves();
}

void CDrawGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QRect plot = PlotArea();
    painter.drawImage(plot.topLeft(), bitmap_);
    QFont small = font();
    // Legend and level text use 80% of the widget font, never under 6 points; a pixel-sized font
    // reports pointSizeF as -1 and also ends at 6.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    painter.setFont(small);
    DrawLevels(painter, plot);
    DrawLegend(painter, plot);
}

void CDrawGraph::DrawLevels(QPainter& painter, const QRect& plot) const {
    // With a zero full scale there is nothing to divide by, so no level marks are drawn.
    if (fullScale_ == 0) {
        return;
    }
    const int h = bitmap_.height();
    for (int i = 0; i <= kLevels; ++i) {
        const auto value = static_cast<uint32_t>(uint64_t{fullScale_} * i / kLevels);
        // The top mark is clamped to fullScale_-1 so it maps to the image's top row. With
        // fullScale_ 4096 and h 100 the marks read 0, 1024, 2048, 3072 and 4095, at y offsets 99,
        // 74, 49, 24 and 0.
        const uint32_t shown = std::min(value, fullScale_ - 1);
        const int y = plot.top() + static_cast<int>(h - int64_t{h} * shown / fullScale_ - 1);
        painter.setPen(kLabel);
        painter.drawLine(plot.left() - 4, y, plot.left() - 1, y);
        // The number is right-aligned in a 16-pixel-high box centred on the mark, ending 6 pixels
        // before the plot.
        const QRect box(0, y - 8, plot.left() - 6, 16);
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(shown));
    }
}

void CDrawGraph::DrawLegend(QPainter& painter, const QRect& plot) const {
    // The monitor's line holds the front, then the back: one name over each division.
    const QString sides[] = {Tr("Front"), Tr("Back")};
    struct Plane {
        QColor colour;
        const char* name;
    };
    std::vector<Plane> planes;
    if (curves_ == Curves::Three) {
        planes = {{kRed, "Red"}, {kGreen, "Green"}, {kBlue, "Blue"}};
    } else if (curves_ == Curves::One) {
        planes = {{kYellow, "Gray"}};
    }
    // Only a count of exactly two divisions gets the front/back split; any other count lists the
    // planes once.
    const int parts = divisions_ == 2 ? 2 : 1;
    const QFontMetrics metrics(painter.font());
    for (int part = 0; part < parts; ++part) {
        // With a 521-pixel plot at x 34, the back half starts at 34 + 260 = 294.
        const int left = plot.left() + part * plot.width() / parts;
        int x = left + 4;
        const int base = kLegendRoom - 4;
        painter.setPen(kLabel);
        if (parts == 2) {
            painter.drawText(x, base, sides[part]);
            x += metrics.horizontalAdvance(sides[part]) + 10;
        }
        for (const auto& plane : planes) {
            // Each plane gets a 12x3 colour swatch just above the baseline, then its translated
            // name.
            painter.fillRect(x, base - 7, 12, 3, plane.colour);
            x += 15;
            const QString name = Tr(plane.name);
            painter.setPen(kLabel);
            painter.drawText(x, base, name);
            x += metrics.horizontalAdvance(name) + 8;
        }
    }
}

void CDrawGraph::PaintBackground() {
    const int w = bitmap_.width();
    const int h = bitmap_.height();
    bitmap_.fill(Qt::black);
    QPainter painter(&bitmap_);
    painter.setPen(Qt::white);
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(kRed);
    // divisions_-1 red lines split the width evenly; with 2 divisions there is a single line at
    // w/2.
    for (int i = 1; i < divisions_; ++i) {
        const int x = i * w / divisions_;
        painter.drawLine(x, 0, x, h - 1);
    }
    if (level_ >= 0 && fullScale_ != 0) {
        // Uses the same mapping as the level marks; the 64-bit product keeps h times level from
        // overflowing int.
        const int y = static_cast<int>(h - int64_t{h} * level_ / fullScale_ - 1);
        painter.setPen(levelColour_);
        painter.drawLine(0, y, w - 1, y);
    }
}

void CDrawGraph::DrawCurve(const CSumBuf& buffer, SumBufResizeMode mode, QColor colour) {
    // GraphPoints gets the image's width and height, and each returned y is placed at the x equal
    // to its index.
    const auto y = GraphPoints(buffer, bitmap_.width(), bitmap_.height(), fullScale_, mode);
    if (y.empty()) {
        return;
    }
    QPolygon curve(static_cast<int>(y.size()));
    for (size_t i = 0; i < y.size(); ++i) {
        curve.setPoint(static_cast<int>(i), static_cast<int>(i), y[i]);
    }
    QPainter painter(&bitmap_);
    painter.setPen(QPen(colour, 1));
    painter.drawPolyline(curve);
}

void CDrawGraph::DrawCurves() {
    // The background fill erases the previous curves, so every call draws from scratch; update
    // then schedules paintEvent to copy the image.
    PaintBackground();
    switch (curves_) {
    case Curves::None:
        break;
    case Curves::One:
        DrawCurve(lastFirst_, lastMode_, kYellow);
        break;
    case Curves::Three:
        DrawCurve(lastFirst_, lastMode_, kRed);
        DrawCurve(lastSecond_, lastMode_, kGreen);
        DrawCurve(lastThird_, lastMode_, kBlue);
        break;
    }
    update();
}

void CDrawGraph::PlotLine(const CSumBuf& buffer, SumBufResizeMode mode) {
    lastFirst_ = buffer;
    // With one curve only the first buffer is drawn; the others are dropped rather than kept for a
    // later resize.
    lastSecond_ = CSumBuf();
    lastThird_ = CSumBuf();
    lastMode_ = mode;
    curves_ = Curves::One;
    DrawCurves();
}

void CDrawGraph::PlotColorLines(const CSumBuf& first, const CSumBuf& second, const CSumBuf& third,
                                SumBufResizeMode mode) {
    lastFirst_ = first;
    lastMode_ = mode;
    // A grey line passed through the colour path still shows as one yellow curve. When all three
    // buffers are empty the Three branch is taken, and the legend still lists red, green and blue.
    if (second.IsEmpty() && third.IsEmpty() && !first.IsEmpty()) {
        lastSecond_ = CSumBuf();
        lastThird_ = CSumBuf();
        curves_ = Curves::One;
    } else {
        lastSecond_ = second;
        lastThird_ = third;
        curves_ = Curves::Three;
    }
    DrawCurves();
}
