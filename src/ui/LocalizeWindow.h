#pragma once

#include <string_view>

class QWidget;

// Translates the window's caption and the text of every widget inside it, once each. Qt keeps
// a dialog's controls as children of the dialog or of container widgets (group boxes, frames)
// laid out by layouts, so the walk goes through all descendants; it stops at widgets that are
// windows of their own, which localize themselves. Empty texts are left alone.
void LocalizeWindow(QWidget* window);

// Sets the translated dialog font (LocDialogFont of `source`) on the window before it is shown.
void ApplyLocDialogFont(QWidget* window, std::string_view source = "MS Sans Serif/8");

// The dialog font's face for the whole application (Qt's own message boxes, file dialogs and
// wizard buttons too), keeping the application's point size: the face that has the language's
// glyphs, so that Chinese is not drawn with Japanese glyph shapes or Thai with a fallback.
void ApplyLocApplicationFont();
