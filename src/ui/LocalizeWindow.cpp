/*
 * Walks a window's widget tree and passes each shown text through LocTranslate, converting between
 * QString and UTF-8 for the lookup. It also sets the family and size that LocDialogFont gives,
 * either on one window or on the whole application.
 */
#include "ui/LocalizeWindow.h"

#include "config/LocText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace {

QString Translate(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(LocTranslate(std::string_view(utf8.constData(), utf8.size())));
}

void LocalizeText(QWidget* widget) {
    // The kinds are tried in order: buttons, labels, group box titles, line edits. A widget of any
    // other kind keeps its text, and empty texts are skipped.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (!button->text().isEmpty()) {
            button->setText(Translate(button->text()));
        }
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (!label->text().isEmpty()) {
            label->setText(Translate(label->text()));
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        if (!group->title().isEmpty()) {
            group->setTitle(Translate(group->title()));
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (!edit->text().isEmpty()) {
            edit->setText(Translate(edit->text()));
        }
    }
}

void LocalizeChildren(QWidget* parent) {
    for (QObject* object : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(object);
        // Children that are not widgets, such as layouts and timers, are skipped. A child that is
        // a window of its own is skipped together with everything under it.
        if (!widget || widget->isWindow()) {
            continue;
        }
        LocalizeText(widget);
        LocalizeChildren(widget);
    }
}

} // namespace

void LocalizeWindow(QWidget* window) {
    if (!window) {
        return;
    }
    if (!window->windowTitle().isEmpty()) {
        window->setWindowTitle(Translate(window->windowTitle()));
    }
    LocalizeChildren(window);
}

void ApplyLocDialogFont(QWidget* window, std::string_view source) {
    const DialogFont font = LocDialogFont(source);
    QFont qfont = window->font();
    qfont.setFamily(QString::fromStdString(font.faceName));
    // A point size of zero or less keeps the window's current size and changes only the face.
    if (font.pointSize > 0) {
        qfont.setPointSize(font.pointSize);
    }
    window->setFont(qfont);
}

void ApplyLocApplicationFont() {
    // Only the family changes here, so the application keeps its own point size.
    const DialogFont font = LocDialogFont();
    QFont qfont = QApplication::font();
    qfont.setFamily(QString::fromStdString(font.faceName));
    QApplication::setFont(qfont);
}
