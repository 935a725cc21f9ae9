#include "diagnostics/ui/DrawGraph.h"

#include <QPainter>
#include <QPolygon>

#include "diagnostics/SensorMonitor.h"

CDrawGraph::CDrawGraph(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    bitmap_ = QImage(1, 1, QImage::Format_RGB32);
    bitmap_.fill(Qt::black);
}

void CDrawGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    bitmap_ = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    PaintBackground();
}

void CDrawGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, bitmap_);
}

void CDrawGraph::PaintBackground() {
    const int w = bitmap_.width();
    const int h = bitmap_.height();
    bitmap_.fill(Qt::black);
    QPainter painter(&bitmap_);
    painter.setPen(Qt::white);
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(QColor(255, 0, 0));
    for (int i = 1; i < divisions_; ++i) {
        const int x = i * w / divisions_;
        painter.drawLine(x, 0, x, h - 1);
    }
    if (level_ >= 0 && fullScale_ != 0) {
        const int y = static_cast<int>(h - int64_t{h} * level_ / fullScale_ - 1);
        painter.setPen(levelColour_);
        painter.drawLine(0, y, w - 1, y);
    }
}

void CDrawGraph::DrawCurve(const CSumBuf& buffer, SumBufResizeMode mode, QColor colour) {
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

void CDrawGraph::PlotLine(const CSumBuf& buffer, SumBufResizeMode mode) {
    lastFirst_ = buffer;
    PaintBackground();
    DrawCurve(buffer, mode, QColor(255, 255, 0));
    update();
}

void CDrawGraph::PlotColorLines(const CSumBuf& first, const CSumBuf& second, const CSumBuf& third,
                                SumBufResizeMode mode) {
    lastFirst_ = first;
    PaintBackground();
    if (second.IsEmpty() && third.IsEmpty() && !first.IsEmpty()) {
        DrawCurve(first, mode, QColor(255, 255, 0));
    } else {
        DrawCurve(first, mode, QColor(255, 0, 0));
        DrawCurve(second, mode, QColor(0, 255, 0));
        DrawCurve(third, mode, QColor(0, 0, 255));
    }
    update();
}
