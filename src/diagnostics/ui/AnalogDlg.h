#pragma once

// "Analog": the analog block of the registration and ultrasonic sensors, live on two pages. A
// worker reads the block every 100 ms and hands it to the window's thread; the page shown
// takes the bytes it displays.

#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/DialogBase.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class CScanner;

// A page of the window: it shows what it needs of a block (one of 128 bytes or more).
class CAnalogPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void Show(const std::vector<uint8_t>& block) = 0;

protected:
    // A bar and a hexadecimal edit for one byte; the edit is rewritten only when its text
    // changes.
    static void ShowByte(QProgressBar* bar, QLineEdit* edit, uint8_t value);
    static void ShowFlag(QLabel* picture, bool on);
    QProgressBar* Bar(int id);
    QLineEdit* Edit(int id);
    QLabel* Lamp(int id);
};

class CAnalogUSSExDlg : public CAnalogPage {
    Q_OBJECT
public:
    explicit CAnalogUSSExDlg(QWidget* parent = nullptr);
    void Show(const std::vector<uint8_t>& block) override;
};

class CAnalogRegistDlg : public CAnalogPage {
    Q_OBJECT
public:
    explicit CAnalogRegistDlg(QWidget* parent = nullptr);
    void Show(const std::vector<uint8_t>& block) override;
};

class CAnalogDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CAnalogDlg(CScanner& scanner, QWidget* parent = nullptr);
    // Stops and joins the worker.
    ~CAnalogDlg() override;

    void SelectPage(int index);
    // Blocks the worker has read so far.
    int BlocksRead() const;

protected:
    void OnInitDialog() override;
    void done(int result) override;

private:
    void Worker();
    void StopWorker();
    void OnBlock();

    CScanner& scanner_;
    QComboBox* list_;
    std::vector<CAnalogPage*> pages_;
    int current_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::vector<uint8_t> block_;
    int blocksRead_ = 0;
    std::thread worker_;
};
