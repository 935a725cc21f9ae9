#pragma once

// The line graph of the CMOS monitor: curves drawn into an off-screen picture of the plot area
// and copied to the screen in one step, so they do not flicker. A black field with a white
// frame, red vertical division lines and an optional horizontal level line. Around the plot
// the control shows the levels of the vertical axis and a legend: the side of each division
// (front, then back) and the colour of each plane. The last curves are drawn again when the
// control changes its size.

#include <QColor>
#include <QImage>
#include <QWidget>

#include "imaging/SumBuf.h"

class CDrawGraph : public QWidget {
    Q_OBJECT
public:
    explicit CDrawGraph(QWidget* parent = nullptr);

    void SetDivisions(int divisions) { divisions_ = divisions; }
    void SetFullScale(uint32_t fullScale) { fullScale_ = fullScale; }
    // A negative level draws no level line.
    void SetLevel(int level, QColor colour) {
        level_ = level;
        levelColour_ = colour;
    }

    void PaintBackground();
    // One curve in yellow.
    void PlotLine(const CSumBuf& buffer, SumBufResizeMode mode);
    // Three curves in red, green and blue; the first alone in yellow when the others are empty.
    void PlotColorLines(const CSumBuf& first, const CSumBuf& second, const CSumBuf& third,
                        SumBufResizeMode mode);

    // What the control shows.
    const QImage& Picture() const { return bitmap_; }

    // Where the plot lies in the control: the room around it holds the levels and the legend.
    QRect PlotArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Curves { None, One, Three };
    void DrawCurve(const CSumBuf& buffer, SumBufResizeMode mode, QColor colour);
    void DrawCurves();
    void DrawLevels(QPainter& painter, const QRect& plot) const;
    void DrawLegend(QPainter& painter, const QRect& plot) const;

    QImage bitmap_;
    int divisions_ = 100;
    uint32_t fullScale_ = 4096;
    int level_ = -1;
    QColor levelColour_{Qt::white};
    CSumBuf lastFirst_;
    CSumBuf lastSecond_;
    CSumBuf lastThird_;
    SumBufResizeMode lastMode_{};
    Curves curves_ = Curves::None;
};
