#pragma once

// The line graph of the CMOS monitor: curves drawn into an off-screen picture of the control's
// size and copied to the screen in one step, so they do not flicker. A black field with a
// white frame, red vertical division lines and an optional horizontal level line.

#include <QColor>
#include <QImage>
#include <QWidget>

#include "scanning/SumBuf.h"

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void DrawCurve(const CSumBuf& buffer, SumBufResizeMode mode, QColor colour);

    QImage bitmap_;
    int divisions_ = 100;
    uint32_t fullScale_ = 4096;
    int level_ = -1;
    QColor levelColour_{Qt::white};
    CSumBuf lastFirst_;
};
