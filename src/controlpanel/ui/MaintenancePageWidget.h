#pragma once

// The "Maintenance" property page of the KX-M300. Controls carry their ids as object names
// (1000 Reset, 1001/1003/1008 the length radios, 1004/1005 the counters, 1007 the notes, 1011
// and 1019 labels, 1015 the ratio edit, 1017 its up-down, 1018 the power-off box). Its texts
// come from the library's own tables in the user's language.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controlpanel/MaintenancePage.h"
#include "controlpanel/PageTexts.h"
#include "platform/StillImage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QToolButton;

// The page's message boxes; tests replace them with their answers.
enum class PageBox { Question, Error };
using PageBoxHandler = std::function<bool(PageBox kind, const QString& text)>;
void SetPageBoxHandler(PageBoxHandler handler); // empty: the real message boxes

class CMaintenancePageWidget : public QWidget {
    Q_OBJECT
public:
    CMaintenancePageWidget(const platform::StiDeviceInformation* deviceInfo,
                           const PageLanguage& language, std::string decimalSeparator,
                           QWidget* parent = nullptr);
    ~CMaintenancePageWidget() override;

    CMaintenancePage& Page() { return page_; }
    // The page's initialisation; runs by itself when the page is first shown.
    void Initialize();

signals:
    void changed();

public slots:
    bool apply();
    void reset();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    void DisableControls();
    void ShowCounters();
    void OnReset();
    void OnLength(LengthChoice choice);
    void OnRatioText(const QString& text);
    void OnStep(int delta);
    LengthChoice CheckedLength() const;
    QString Text(PageText text) const;
    bool Box(PageBox kind, PageText text);

    std::optional<platform::StiDeviceInformation> deviceInfo_;
    const PageLanguage& language_;
    CMaintenancePage page_;
    bool initialized_ = false;

    QLabel* total_ = nullptr;
    QLabel* rollers_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QLabel* ratioLabel_ = nullptr;
    QLineEdit* ratio_ = nullptr;
    QWidget* upDown_ = nullptr;
    QCheckBox* powerOff_ = nullptr;
    QLabel* lengthLabel_ = nullptr;
    QRadioButton* standard_ = nullptr;
    QRadioButton* long1000_ = nullptr;
    QRadioButton* long3000_ = nullptr;
    QTextEdit* notes_ = nullptr;
};
