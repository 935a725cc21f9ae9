#pragma once

// Scroll bars bound to a value, and the field that shows a bar's position. A bar moves by 1 on
// its arrows and by a tenth of its range (at least 1) on a page; every move hands the new
// position to the bar's store, cut to the value's width.

#include <QLabel>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <functional>

class CDataScrollBar : public QScrollBar {
public:
    explicit CDataScrollBar(QWidget* parent = nullptr) : QScrollBar(Qt::Horizontal, parent) {}

    void SetBarRange(int min, int max) {
        setRange(min, max);
        setSingleStep(1);
        setPageStep(std::max(1, (max - min) / 10));
    }
};

template <class T> class CDataScrollBarEx : public CDataScrollBar {
public:
    using Store = std::function<void(T)>;

    explicit CDataScrollBarEx(QWidget* parent = nullptr) : CDataScrollBar(parent) {
        connect(this, &QAbstractSlider::valueChanged, this, [this](int position) {
            if (!binding_) {
                StoreValue(position);
            }
        });
    }
    ~CDataScrollBarEx() override = default;

    // Where a moved bar's position goes.
    void SetStore(Store store) { store_ = std::move(store); }
    virtual void StoreValue(int position) {
        if (store_) {
            store_(static_cast<T>(position));
        }
    }
    // Moves the thumb to the value without storing it back; a null value is ignored.
    virtual void BindValue(const T* value) {
        if (!value) {
            return;
        }
        binding_ = true;
        setValue(*value);
        binding_ = false;
    }

private:
    Store store_;
    bool binding_ = false;
};

class CByteDataScrollBar : public CDataScrollBarEx<uint8_t> {
public:
    using CDataScrollBarEx::CDataScrollBarEx;
};
class CGainOffsetScarollBar : public CByteDataScrollBar {
public:
    using CByteDataScrollBar::CByteDataScrollBar;
};
class CWordDataScrollBar : public CDataScrollBarEx<uint16_t> {
public:
    using CDataScrollBarEx::CDataScrollBarEx;
};
class CLEDScrollBar : public CWordDataScrollBar {
public:
    using CWordDataScrollBar::CWordDataScrollBar;
};

// A bar's value as "%d", following the bar.
class CScrollText : public QLabel {
public:
    CScrollText(QScrollBar& bar, QWidget* parent) : QLabel(parent) {
        setMinimumWidth(fontMetrics().horizontalAdvance("88888"));
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Show(bar.value());
        connect(&bar, &QAbstractSlider::valueChanged, this, [this](int v) { Show(v); });
    }

private:
    void Show(int value) {
        if (value != shown_) {
            shown_ = value;
            setText(QString::number(value));
        }
    }
    int shown_ = 9999999;
};
