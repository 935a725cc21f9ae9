#pragma once

// The one way the tool shows message boxes and file dialogs. Tests install a Script, which
// answers in their place and records what would have been shown; no test ever waits on a real
// modal box. Callers pass translated texts.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace prompt {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
// The answers, numbered as the tool's callers compare them.
enum Answer : int { kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };

struct Request {
    enum class Kind { Message, OpenFile, SaveFile };
    Kind kind = Kind::Message;
    std::string text; // message text, or the file dialog's folder
    std::string caption;
    Buttons buttons = Buttons::Ok;
    bool topmost = false;
    std::string filter; // file dialogs
};

int Message(QWidget* owner, const std::string& text, const std::string& caption = {},
            Buttons buttons = Buttons::Ok, bool topmost = false);
std::optional<std::string> OpenFile(QWidget* owner, const std::string& caption,
                                    const std::string& folder, const std::string& filter);
std::optional<std::string> SaveFile(QWidget* owner, const std::string& caption,
                                    const std::string& folder, const std::string& filter);

// While one lives, every request goes to it. Answers are taken in order; when none is left a
// message gets its first button (OK or Yes) and a file dialog is cancelled.
class Script {
public:
    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    void Answer(int answer) { answers_.push_back(answer); }
    void AnswerFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }
    // Called for every request before the answer is taken (on the user-interface thread).
    void OnRequest(std::function<void(const Request&)> hook) { hook_ = std::move(hook); }

    const std::vector<Request>& Requests() const { return requests_; }
    std::vector<std::string> MessageTexts() const;

    int TakeAnswer(const Request& request);
    std::optional<std::string> TakeFile(const Request& request);

private:
    std::vector<int> answers_;
    std::vector<std::optional<std::string>> files_;
    std::vector<Request> requests_;
    std::function<void(const Request&)> hook_;
    Script* previous_;
};

} // namespace prompt
