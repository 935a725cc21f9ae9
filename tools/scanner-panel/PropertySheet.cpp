/*
 * Shows plug-in pages in tabs and reaches them only through Qt's meta-object system. OnPageChanged
 * records changed pages in a set that also decides whether Apply is enabled. ApplyPages calls the
 * apply slot of each recorded page in tab order, and accept reuses it, while reject resets every
 * page.
 */
#include "tools/scanner-panel/PropertySheet.h"

#include <QDialogButtonBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "controlpanel/PropPages.h"

namespace tools {

CPropertySheet::CPropertySheet(const QString& scannerName, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)),
      buttons_(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this)) {
    setObjectName("PropertySheet");
    setWindowTitle(tr("%1 Properties").arg(scannerName));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons_);
    ApplyButton()->setEnabled(false);
    connect(buttons_, &QDialogButtonBox::accepted, this, &CPropertySheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &CPropertySheet::reject);
    connect(ApplyButton(), &QPushButton::clicked, this, [this] { ApplyPages(); });
}

CPropertySheet::~CPropertySheet() {
    // The pages' code lives in the plug-in: they go before whoever unloads it.
    while (tabs_->count() > 0) {
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        delete page;
    }
}

bool CPropertySheet::AddPage(QWidget* page) {
    if (!page || page->metaObject()->indexOfSignal(kPageChangedSignal) < 0) {
        return false;
    }
    // The tab widget becomes the page's parent, and the destructor deletes it.
    tabs_->addTab(page, page->windowTitle());
    // This uses the string-based connect, since the page's class is unknown here.
    connect(page, SIGNAL(changed()), this, SLOT(OnPageChanged()));
    return true;
}

int CPropertySheet::PageCount() const {
    return tabs_->count();
}

QWidget* CPropertySheet::Page(int index) const {
    return tabs_->widget(index);
}

QPushButton* CPropertySheet::ApplyButton() const {
    return buttons_->button(QDialogButtonBox::Apply);
}

void CPropertySheet::OnPageChanged() {
    // Repeated changed() signals from one page land in the set only once.
    if (auto* page = qobject_cast<QWidget*>(sender())) {
        changed_.insert(page);
        ApplyButton()->setEnabled(true);
    }
}

bool CPropertySheet::ApplyPages() {
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* page = tabs_->widget(i);
        if (!changed_.count(page)) {
            continue;
        }
        bool applied = true;
        // A direct call runs the slot at once and stores its bool result in applied.
        QMetaObject::invokeMethod(page, kPageApplySlot, Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, applied));
        if (!applied) {
            // Earlier pages are already applied and unmarked; this page and later ones stay
            // marked, and this page's tab comes to the front.
            tabs_->setCurrentWidget(page);
            return false;
        }
        changed_.erase(page);
    }
    ApplyButton()->setEnabled(!changed_.empty());
    return true;
}

void CPropertySheet::accept() {
    if (ApplyPages()) {
        QDialog::accept();
    }
}

void CPropertySheet::reject() {
    // Every page is reset, changed or not, before the record is cleared.
    for (int i = 0; i < tabs_->count(); ++i) {
        QMetaObject::invokeMethod(tabs_->widget(i), kPageResetSlot, Qt::DirectConnection);
    }
    changed_.clear();
    QDialog::reject();
}

int AddPageToSheet(QWidget* page, void* parameter) {
    // The plug-in gets 1 for a page taken and 0 for one refused.
    return static_cast<CPropertySheet*>(parameter)->AddPage(page) ? 1 : 0;
}

} // namespace tools
