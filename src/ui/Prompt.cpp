/*
 * Routes every message box and file dialog either to the innermost living Script or to a real Qt
 * modal dialog. Scripts stack through g_script: each constructor makes itself current and keeps
 * the previous one, and each destructor puts it back, so scripts must end in reverse order of
 * creation. A scripted request is recorded and passed to the hook before an answer is taken from
 * the queue. Real dialogs have their Qt button codes turned into the tool's answer numbers.
 */
#include "ui/Prompt.h"

#include <QFileDialog>
#include <QMessageBox>

namespace prompt {

namespace {

Script* g_script = nullptr;

QMessageBox::StandardButtons ButtonsFor(Buttons buttons) {
    switch (buttons) {
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case Buttons::Ok:
        break;
    }
    // Buttons::Ok, and any value the switch does not name, gives a single OK button.
    return QMessageBox::Ok;
}

int AnswerFor(int button) {
    switch (button) {
    case QMessageBox::Ok:
        return kOk;
    case QMessageBox::Yes:
        return kYes;
    case QMessageBox::No:
        return kNo;
    // Any other code, Cancel included, is reported as kCancel.
    default:
        return kCancel;
    }
}

} // namespace

Script::Script() : previous_(g_script) {
    g_script = this;
}
Script::~Script() {
    g_script = previous_;
}

std::vector<std::string> Script::MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& r : requests_) {
        if (r.kind == Request::Kind::Message) {
            texts.push_back(r.text);
        }
    }
    return texts;
}

int Script::TakeAnswer(const Request& request) {
    requests_.push_back(request);
    if (hook_) {
        hook_(request);
    }
    if (answers_.empty()) {
        // With no queued answer the first button wins: kOk for Ok and OkCancel, kYes for YesNo and
        // YesNoCancel.
        return request.buttons == Buttons::Ok || request.buttons == Buttons::OkCancel ? kOk : kYes;
    }
    const int answer = answers_.front();
    // Answers are consumed from the front. Answer(kNo) then Answer(kYes) answers the first message
    // No and the second Yes.
    answers_.erase(answers_.begin());
    return answer;
}

std::optional<std::string> Script::TakeFile(const Request& request) {
    requests_.push_back(request);
    if (hook_) {
        hook_(request);
    }
    // An empty file queue stands for the user cancelling the dialog.
    if (files_.empty()) {
        return std::nullopt;
    }
    auto file = files_.front();
    files_.erase(files_.begin());
    return file;
}

int Message(QWidget* owner, const std::string& text, const std::string& caption, Buttons buttons,
            bool topmost) {
    if (g_script) {
        return g_script->TakeAnswer({Request::Kind::Message, text, caption, buttons, topmost, {}});
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), ButtonsFor(buttons), owner);
    if (topmost) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    return AnswerFor(box.exec());
}

namespace {

std::optional<std::string> AskFile(Request::Kind kind, QWidget* owner, const std::string& caption,
                                   const std::string& folder, const std::string& filter) {
    if (g_script) {
        // For file dialogs the folder travels in Request::text and the filter in Request::filter,
        // with OkCancel as the buttons.
        return g_script->TakeFile({kind, folder, caption, Buttons::OkCancel, false, filter});
    }
    // Both static members have the same signature, so one pointer serves both kinds.
    const auto ask = kind == Request::Kind::OpenFile ? &QFileDialog::getOpenFileName
                                                     : &QFileDialog::getSaveFileName;
    const QString file =
        ask(owner, QString::fromStdString(caption), QString::fromStdString(folder),
            QString::fromStdString(filter), nullptr, QFileDialog::Options());
    // Qt returns an empty name when the user cancels, and that becomes nullopt.
    return file.isEmpty() ? std::nullopt : std::optional(file.toStdString());
}

} // namespace

std::optional<std::string> OpenFile(QWidget* owner, const std::string& caption,
                                    const std::string& folder, const std::string& filter) {
    return AskFile(Request::Kind::OpenFile, owner, caption, folder, filter);
}

std::optional<std::string> SaveFile(QWidget* owner, const std::string& caption,
                                    const std::string& folder, const std::string& filter) {
    return AskFile(Request::Kind::SaveFile, owner, caption, folder, filter);
}

} // namespace prompt
