#pragma once

// Plays a test's part while a window runs modally: each action gets the next modal window
// that opens (a window shown again counts as new) and runs once the poll has returned, so an
// action may itself open further modal windows.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace apptest {

class ModalDriver {
public:
    using Action = std::function<void(QWidget*)>;

    ModalDriver() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }

    ModalDriver& Then(Action action) {
        actions_.push_back(std::move(action));
        return *this;
    }
    bool Finished() const { return actions_.empty() && !running_; }
    int Handled() const { return handled_; }

private:
    void Poll() {
        if (current_ && !current_->isVisible()) {
            current_ = nullptr;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == current_ || running_ || actions_.empty()) {
            return;
        }
        current_ = modal;
        Action action = std::move(actions_.front());
        actions_.pop_front();
        running_ = true;
        QTimer::singleShot(0, [this, action = std::move(action), target = QPointer(modal)] {
            ++handled_;
            running_ = false;
            if (target) {
                action(target);
            }
        });
    }

    QTimer timer_;
    std::deque<Action> actions_;
    QPointer<QWidget> current_;
    bool running_ = false;
    int handled_ = 0;
};

} // namespace apptest
