/*
 * Lists the scanners the Still Image service reports and opens a property sheet for the chosen
 * one. Refresh fills scanners_ and the list in the same order, so a list row indexes scanners_.
 * MakeSheet finds that scanner's plug-in, loads it into plugin_ and has it add its pages to a new
 * sheet.
 */
#include "tools/scanner-panel/ScannerPanel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "controlpanel/PropPages.h"
#include "platform/ProgramPath.h"
#include "platform/Text.h"
#include "tools/scanner-panel/PropertySheet.h"

namespace tools {

namespace {

constexpr uint32_t kStiVersion = 2;
constexpr uint32_t kScannerType = 1;
constexpr std::u16string_view kPageModel = u"KX-M300";

} // namespace

std::vector<std::filesystem::path> PluginCandidates() {
    const std::filesystem::path folder = platform::ProgramPath().parent_path();
    // The order matters, because PluginFor returns the first of these that exists.
    return {folder / kPagePluginFile, folder.parent_path() / M500_PLUGIN_DIR / kPagePluginFile};
}

std::filesystem::path PluginFor(const platform::StiDeviceInformation& device) {
    // Only devices whose local or internal name contains the model string get pages; any other
    // device gets an empty path.
    if (device.localName.find(kPageModel) == std::u16string::npos &&
        device.internalName.find(kPageModel) == std::u16string::npos) {
        return {};
    }
    for (const auto& candidate : PluginCandidates()) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    // When neither file exists, the path beside the program is returned, so the load error in
    // MakeSheet names that path.
    return PluginCandidates().front();
}

CScannerPanel::CScannerPanel(QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)),
      properties_(new QPushButton(tr("&Properties"), this)) {
    setObjectName("ScannerPanel");
    setWindowTitle(tr("Scanners and Cameras"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Installed scanners:"), this));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto* refresh = buttons->addButton(tr("R&efresh"), QDialogButtonBox::ActionRole);
    buttons->addButton(properties_, QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refresh, &QPushButton::clicked, this, &CScannerPanel::Refresh);
    connect(properties_, &QPushButton::clicked, this, &CScannerPanel::OpenProperties);
    connect(list_, &QListWidget::itemActivated, this, &CScannerPanel::OpenProperties);
    Refresh();
}

CScannerPanel::~CScannerPanel() = default;

void CScannerPanel::Refresh() {
    scanners_.clear();
    list_->clear();
    std::unique_ptr<platform::StillImage> sti;
    // If the service cannot be created, the list stays empty and Properties is disabled.
    if (platform::StillImage::CreateInstance(kStiVersion, sti) == platform::kSOk) {
        sti->GetDeviceList(kScannerType, 0, scanners_);
    }
    for (const auto& scanner : scanners_) {
        list_->addItem(QString::fromStdString(platform::Utf16ToUtf8(scanner.localName)));
    }
    if (!scanners_.empty()) {
        list_->setCurrentRow(0);
    }
    properties_->setEnabled(!scanners_.empty());
}

std::unique_ptr<CPropertySheet> CScannerPanel::MakeSheet(size_t row, QString& error) {
    if (row >= scanners_.size()) {
        error = tr("No scanner is selected.");
        return nullptr;
    }
    const auto& scanner = scanners_[row];
    const std::filesystem::path plugin = PluginFor(scanner);
    if (plugin.empty()) {
        error = tr("This scanner has no property pages.");
        return nullptr;
    }
    // The first sheet loads the library, and later sheets reuse it.
    if (!plugin_.IsLoaded() && !plugin_.Load(plugin.string())) {
        error = tr("The property pages cannot be loaded from %1.")
                    .arg(QString::fromStdString(plugin.string()));
        return nullptr;
    }
    const auto enumerate = plugin_.GetProc<EnumStiPropPagesFunction>(kEnumStiPropPagesName);
    if (!enumerate) {
        error = tr("%1 holds no property pages.").arg(QString::fromStdString(plugin.string()));
        return nullptr;
    }
    auto sheet = std::make_unique<CPropertySheet>(
        QString::fromStdString(platform::Utf16ToUtf8(scanner.localName)), this);
    // The sheet reaches the plug-in as the untyped parameter that AddPageToSheet casts back;
    // returning null here destroys the sheet and any pages it got.
    if (!enumerate(&scanner, &AddPageToSheet, sheet.get()) || sheet->PageCount() == 0) {
        error = tr("The scanner's property pages could not be created.");
        return nullptr;
    }
    return sheet;
}

void CScannerPanel::OpenProperties() {
    QString error;
    // With no selection, currentRow is -1 and is clamped to 0; on an empty list, row 0 is past the
    // end, so MakeSheet reports that no scanner is selected.
    auto sheet = MakeSheet(static_cast<size_t>(std::max(0, list_->currentRow())), error);
    if (!sheet) {
        QMessageBox::warning(this, windowTitle(), error);
        return;
    }
    // exec blocks until the sheet closes, and the sheet and its pages are destroyed on return
    // while the plug-in stays loaded.
    sheet->exec();
}

} // namespace tools
