/*
 * Implements the dialog base that the tool's windows share. The constructor sets the English
 * caption and the translated dialog font; the first showEvent localizes every text and then runs
 * OnInitDialog once. EndDialog queues the end while that initialisation runs. Escape and the close
 * box both go through cancelAllowed_. Controls are found again by the numeric id kept as their
 * object name, and timers live in a map keyed by id, each owned by the dialog.
 */
#include "ui/DialogBase.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "config/LocText.h"
#include "ui/LocalizeWindow.h"

QString Tr(std::string_view source) {
    return QString::fromStdString(LocTranslate(source));
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

CDialogBase::CDialogBase(QWidget* parent, std::string_view caption, std::string_view font)
    : QDialog(parent), caption_(caption) {
    setWindowTitle(QString::fromStdString(caption_));
    ApplyLocDialogFont(this, font);
}

CDialogBase::~CDialogBase() = default;

void CDialogBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs on every show, so initialized_ makes localizing and OnInitDialog happen only
    // the first time, even if the window is hidden and shown again.
    if (initialized_) {
        return;
    }
    initialized_ = true;
    initializing_ = true;
    LocalizeWindow(this);
    OnInitDialog();
    initializing_ = false;
}

void CDialogBase::EndDialog(int result) {
    // The end is queued, so done() runs only when the event loop processes it, after OnInitDialog
    // has returned, rather than from inside showEvent.
    if (initializing_) {
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
        return;
    }
    done(result);
}

void CDialogBase::reject() {
    // Without a cancel, reject does nothing, so Escape leaves the window open; the result is
    // always kCancel otherwise.
    if (cancelAllowed_) {
        done(kCancel);
    }
}

void CDialogBase::closeEvent(QCloseEvent* event) {
    if (cancelAllowed_) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

QPushButton* CDialogBase::MakeButton(int id, std::string_view text) {
    auto* button =
        new QPushButton(QString::fromUtf8(text.data(), static_cast<int>(text.size())), this);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    return button;
}

QLineEdit* CDialogBase::MakeEdit(int id) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    return edit;
}

QLabel* CDialogBase::MakeLabel(std::string_view text, int id) {
    auto* label = new QLabel(QString::fromUtf8(text.data(), static_cast<int>(text.size())), this);
    if (id >= 0) {
        label->setObjectName(QString::number(id));
    }
    return label;
}

void CDialogBase::SetTimer(int id, int ms, std::function<void()> tick) {
    // Killing first means restarting an id replaces its timer instead of leaving a second one
    // ticking.
    KillTimer(id);
    auto* timer = new QTimer(this);
    timer->setInterval(ms);
    connect(timer, &QTimer::timeout, this, std::move(tick));
    timers_[id] = timer;
    timer->start();
}

void CDialogBase::KillTimer(int id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    it->second->stop();
    // deleteLater rather than delete, because KillTimer may be called from inside that timer's own
    // tick, as the wait windows' Poll does.
    it->second->deleteLater();
    timers_.erase(it);
}

bool CDialogBase::HasTimer(int id) const {
    return timers_.count(id) != 0;
}
