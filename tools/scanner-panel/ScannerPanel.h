#pragma once

// Our stand-in for the system's scanner control panel: the scanners of the Still Image service
// in a list; "Properties" opens a scanner's property sheet with the pages of its plug-in. The
// KX-M300's plug-in is libKXMTCPL.so, loaded with dlopen and asked for its pages through
// EnumStiPropPages.

#include <QDialog>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/Library.h"
#include "platform/StillImage.h"

class QListWidget;
class QPushButton;

namespace tools {

class CPropertySheet;

constexpr const char* kPagePluginFile = "libKXMTCPL.so";

// Where the panel looks for the plug-in: beside the program, then in the suite's library folder
// (the installed layout, ../lib/<multiarch>/m500-suite).
std::vector<std::filesystem::path> PluginCandidates();

// The plug-in for a scanner (by its device information), or an empty path when it has none.
std::filesystem::path PluginFor(const platform::StiDeviceInformation& device);

class CScannerPanel : public QDialog {
    Q_OBJECT
public:
    explicit CScannerPanel(QWidget* parent = nullptr);
    ~CScannerPanel() override;

    const std::vector<platform::StiDeviceInformation>& Scanners() const { return scanners_; }
    // The property sheet of the scanner in row `row`, filled with its plug-in's pages; empty
    // with `error` set when the plug-in cannot be loaded or gives no page.
    std::unique_ptr<CPropertySheet> MakeSheet(size_t row, QString& error);

private:
    void Refresh();
    void OpenProperties();

    QListWidget* list_;
    QPushButton* properties_;
    std::vector<platform::StiDeviceInformation> scanners_;
    CLibrary plugin_; // kept loaded while the panel is open: its pages' code lives there
};

} // namespace tools
