#pragma once

// The base of every window of the tool: a dialog with the translated dialog font, whose texts
// are localized when it first opens, whose controls carry their ids as object names, and with
// numbered timers that tick on the user-interface thread.

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The translation of an English source text, for a widget.
QString Tr(std::string_view source);
QString Q(const std::string& text);
std::string S(const QString& text);

class CDialogBase : public QDialog {
    Q_OBJECT
public:
    // `caption` is the English caption; `font` the dialog font's source text.
    CDialogBase(QWidget* parent, std::string_view caption,
                std::string_view font = "MS Sans Serif/8");
    ~CDialogBase() override;

    // A control by its id.
    template <class T = QWidget> T* Control(int id) const {
        return findChild<T*>(QString::number(id));
    }
    // The caption as built, before translation (the window's registry section).
    const std::string& EnglishCaption() const { return caption_; }
    bool IsInitialized() const { return initialized_; }

    // Ends the window with `result`; during the window's initialisation the end waits until
    // the window is running.
    void EndDialog(int result);

    // Escape and the close box: by default they cancel (result 2); windows without a cancel
    // ignore them.
    void SetCancelAllowed(bool allowed) { cancelAllowed_ = allowed; }
    void reject() override;

    // Result codes of the tool's windows.
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

protected:
    // Runs once when the window first opens, after its texts have been localized.
    virtual void OnInitDialog() {}
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Controls named after their ids (or `name` for those without one).
    QPushButton* MakeButton(int id, std::string_view text);
    QLineEdit* MakeEdit(int id);
    QLabel* MakeLabel(std::string_view text, int id = -1);

    // Starts (or restarts) timer `id`, calling `tick` every `ms` on this thread.
    void SetTimer(int id, int ms, std::function<void()> tick);
    void KillTimer(int id);
    bool HasTimer(int id) const;

private:
    std::string caption_;
    bool initialized_ = false;
    bool initializing_ = false;
    bool cancelAllowed_ = true;
    std::map<int, QTimer*> timers_;
};
