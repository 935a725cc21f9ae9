#pragma once

// The property sheet of one scanner: the pages its plug-in handed over, in tabs, with OK,
// Cancel and Apply. Apply is enabled once a page reports a change; OK and Apply ask every
// changed page to apply and keep the sheet open while one refuses; Cancel resets the pages.
// The pages are plain QWidgets of the plug-in, reached through their changed() signal and
// their apply() and reset() slots, so the sheet needs no class of the plug-in.

#include <QDialog>

#include <set>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace tools {

class CPropertySheet : public QDialog {
    Q_OBJECT
public:
    CPropertySheet(const QString& scannerName, QWidget* parent = nullptr);
    ~CPropertySheet() override;

    // Takes the page (the add-page callback's work); false when it is no usable page.
    bool AddPage(QWidget* page);
    int PageCount() const;
    QWidget* Page(int index) const;
    QPushButton* ApplyButton() const;
    // Applies the changed pages; false when one refused (the sheet stays open).
    bool ApplyPages();

    void accept() override;
    void reject() override;

private slots:
    void OnPageChanged();

private:
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    std::set<QWidget*> changed_;
};

// The add-page callback handed to EnumStiPropPages; `parameter` is the sheet.
int AddPageToSheet(QWidget* page, void* parameter);

} // namespace tools
