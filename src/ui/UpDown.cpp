/*
 * Builds two stacked arrow buttons that repeat while held, wired to Step with +1 and −1. Step
 * rewrites the buddy line edit's number, clamped to the inclusive range.
 */
#include "ui/UpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

CUpDown::CUpDown(int id, QLineEdit* buddy, QWidget* parent) : QWidget(parent), buddy_(buddy) {
    setObjectName(QString::number(id));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const int direction : {1, -1}) {
        auto* arrow = new QToolButton(this);
        arrow->setArrowType(direction > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setAutoRepeat(true);
        arrow->setFixedSize(16, 11);
        connect(arrow, &QToolButton::clicked, this, [this, direction] { Step(direction); });
        layout->addWidget(arrow);
    }
}

void CUpDown::SetRange(int64_t low, int64_t high) {
    low_ = low;
    high_ = high;
}

void CUpDown::Step(int direction) {
    bool ok = false;
    const qlonglong value = buddy_->text().trimmed().toLongLong(&ok);
    // Text that is not a number restarts at low_; otherwise the value moves by one and is clamped.
    // With the range 0..100, "100" stepped up stays 100 and "abc" becomes 0.
    const int64_t next = std::clamp<int64_t>(ok ? value + direction : low_, low_, high_);
    buddy_->setText(QString::number(next));
    // The field is marked modified, as if the user had typed the new number.
    buddy_->setModified(true);
}
