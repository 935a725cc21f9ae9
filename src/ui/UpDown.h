#pragma once

// An up-down control beside an edit field: its two arrows step the number in the field within
// a range. It only changes the field's text.

#include <QWidget>

#include <cstdint>

class QLineEdit;

class CUpDown : public QWidget {
    Q_OBJECT
public:
    CUpDown(int id, QLineEdit* buddy, QWidget* parent);
    void SetRange(int64_t low, int64_t high);
    // One step up (+1) or down (−1), as the arrows do.
    void Step(int direction);

private:
    QLineEdit* buddy_;
    int64_t low_ = 0;
    int64_t high_ = 100;
};
