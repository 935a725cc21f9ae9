/*
 * Builds the test-scan set-up window and moves its choices into the scanner settings. The
 * constructor lays out the colour, resolution, side and shading controls and one button per
 * adjustment. Each adjustment button is enabled only when a job is already registered under its
 * name in a process-wide map, so RegisterAdjustment must run before the window is built.
 * OnInitDialog fills the lists from the current settings, and ReadSetup writes resolution and
 * sides back. The adjustments, OK and Test Scan all run ReadSetup before acting, while TestScan2
 * reads the lists directly into a job for the progress window.
 */
#include "scanning/ui/TessopSettingDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>
#include <map>

#include "ui/ToolContext.h"
#include "scanner/Scanner.h"
#include "scanning/TestScan.h"
#include "scanning/ui/ScanningDlg.h"
#include "ui/Prompt.h"

namespace {

// Resolutions by list index 0 to 3. The list's fifth, combined entry has no value here, so
// ReadSetup leaves the setting alone for it and TestScan2 rejects it.
constexpr int kResolutions[] = {100, 200, 300, 600};

// Links a shading radio button's object name and caption to the option value ShadingOption returns
// for it.
struct ShadingRadio {
    const char* name;
    const char* text;
    int option;
};
// In the order they are tested when the scan starts.
constexpr ShadingRadio kShadingRadios[] = {
    {"ScanWithShading", "scan with shading", kShadingScan},
    {"OnlyGetShadingData", "only get shading data", kShadingDataOnly},
    {"NoOption", "no option", kShadingNone},
    {"HsotCorrection", "HSOT Correction", kShadingHsot},
    {"Tencho", "Tencho", kShadingTencho},
};

// "Name(*.x)|*.x|...||" as a Qt file dialog filter: the names, which carry their patterns.
std::string QtFilter(const std::string& filter) {
    // Splits at each bar and keeps the non-empty even fields, joined by ";;". Example: "Tiff
    // File(*.TIF)|*.tif|All Files(*.*)|*.*||" yields "Tiff File(*.TIF);;All Files(*.*)".
    std::string out;
    size_t start = 0;
    for (int field = 0; start < filter.size(); ++field) {
        const size_t bar = filter.find('|', start);
        // When no bar is left, npos as the count takes the rest of the string.
        const std::string part = filter.substr(start, bar == std::string::npos ? bar : bar - start);
        // Odd fields are the bare patterns and are dropped, and the empty fields between the
        // closing bars are skipped.
        if (field % 2 == 0 && !part.empty()) {
            out += (out.empty() ? "" : ";;") + part;
        }
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return out;
}

// Jobs by button name, shared by every window. A function-local static is built on first use, so a
// registration made during another file's static initialization still finds the map.
std::map<std::string, CTessopSettingDlg::Adjustment>& Adjustments() {
    static std::map<std::string, CTessopSettingDlg::Adjustment> adjustments;
    return adjustments;
}

// The object name is how findChild and the adjustment map find the button later.
QPushButton* NamedButton(QWidget* parent, const char* name, std::string_view text) {
    auto* button = new QPushButton(Tr(text), parent);
    button->setObjectName(name);
    return button;
}

} // namespace

CTessopSettingDlg::CTessopSettingDlg(QWidget* parent) : CDialogBase(parent, "Tessop Setting") {
    auto* layout = new QGridLayout(this);

    auto* colourGroup = new QGroupBox(Tr("&Color"), this);
    auto* colourBox = new QVBoxLayout(colourGroup);
    colour_ = new QRadioButton(Tr("C&olor"), colourGroup);
    colour_->setObjectName("ColorRadio");
    grey_ = new QRadioButton(Tr("Gra&y"), colourGroup);
    grey_->setObjectName("GrayRadio");
    colour_->setChecked(true);
    colourBox->addWidget(colour_);
    colourBox->addWidget(grey_);
    layout->addWidget(colourGroup, 0, 0);

    auto* resolutionGroup = new QGroupBox(Tr("Resolution"), this);
    resolution_ = new QComboBox(resolutionGroup);
    resolution_->setObjectName("ResolutionList");
    (new QVBoxLayout(resolutionGroup))->addWidget(resolution_);
    layout->addWidget(resolutionGroup, 1, 0);

    auto* sideGroup = new QGroupBox(Tr("Scanning Side"), this);
    side_ = new QComboBox(sideGroup);
    side_->setObjectName("SideList");
    side_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    (new QVBoxLayout(sideGroup))->addWidget(side_);
    layout->addWidget(sideGroup, 2, 0);

    auto* shadingGroup = new QGroupBox(Tr("shading option"), this);
    auto* shadingBox = new QVBoxLayout(shadingGroup);
    // Buttons are created in this display order, each looked up in kShadingRadios by name. The
    // table's own order only decides which checked button ShadingOption reports.
    for (const char* name :
         {"NoOption", "ScanWithShading", "OnlyGetShadingData", "HsotCorrection", "Tencho"}) {
        for (const auto& radio : kShadingRadios) {
            if (std::string_view(radio.name) == name) {
                auto* button = new QRadioButton(Tr(radio.text), shadingGroup);
                button->setObjectName(radio.name);
                shadingBox->addWidget(button);
            }
        }
    }
    // The shading group spans the three rows of the left column.
    layout->addWidget(shadingGroup, 0, 1, 3, 1);

    // The adjustments and the raw capture come from the calibration windows; a button without
    // its job is shown disabled, as the main window shows functions not in this build.
    auto* buttons = new QVBoxLayout;
    for (const auto& [name, text] : {std::pair{"AllAdjust", "&All Adjust..."},
                                     {"LightAdjustment", "Light Adj&ustment..."},
                                     {"AnaproAdjustment", "Anapro Adjustment"},
                                     {"ShadingAdjust", "&Shading Adjust..."},
                                     {"TestScan", "&Test Scan"},
                                     {"ConnectCheck", "&Connect Check"},
                                     {"Anapro", "&Anapro"}}) {
        auto* button = NamedButton(this, name, text);
        // Checked once, here, so a job registered after the window is built leaves its button
        // disabled.
        button->setEnabled(Adjustments().count(name) != 0);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, job = std::string(name)] {
            // TestScan is not sent straight to its job, because it first refuses duplex and asks
            // for the output file.
            if (job == "TestScan") {
                TestScan();
                return;
            }
            const auto it = Adjustments().find(job);
            if (it != Adjustments().end()) {
                // The job then sees the window's current resolution and sides in the scanner
                // settings.
                ReadSetup();
                it->second(*this);
            }
        });
    }
    auto* scan2Row = new QHBoxLayout;
    scan2Row->addWidget(MakeLabel("Scan by 8bits"));
    // TestScan2 stays enabled and does not depend on any registered job.
    auto* scan2 = NamedButton(this, "TestScan2", "TestScan2");
    scan2Row->addWidget(scan2);
    buttons->addLayout(scan2Row);
    layout->addLayout(buttons, 0, 2, 3, 1);
    connect(scan2, &QPushButton::clicked, this, [this] { TestScan2(); });

    auto* okRow = new QHBoxLayout;
    auto* ok = MakeButton(1, "OK");
    auto* cancel = MakeButton(2, "Cancel");
    okRow->addStretch();
    okRow->addWidget(ok);
    okRow->addWidget(cancel);
    layout->addLayout(okRow, 3, 0, 1, 3);
    // OK writes the choices into the scanner settings, while Cancel closes without touching them.
    connect(ok, &QPushButton::clicked, this, [this] {
        ReadSetup();
        EndDialog(kOk);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
}

void CTessopSettingDlg::OnInitDialog() {
    // The shading choice resets to no option each time the window opens.
    findChild<QRadioButton*>("NoOption")->setChecked(true);
    CScanner& scanner = GetScanner();
    // The list as the window's resource leaves it, then the single entries in front.
    resolution_->clear();
    // Resulting list: 100, 200, 300 and 600 at indices 0 to 3, then the combined entry at 4.
    resolution_->addItem("100,150,200,300,600");
    for (int i = 0; i < 4; ++i) {
        resolution_->insertItem(i, QString::number(kResolutions[i]));
    }
    const uint16_t x = scanner.Settings().xResolution;
    // Any other resolution, such as 150, shows as 100 at index 0.
    resolution_->setCurrentIndex(x == 200 ? 1 : x == 300 ? 2 : x == 600 ? 3 : 0);
    side_->clear();
    // Index 0 is Duplex, 1 is Simplex and 2 is the combined entry, which ReadSetup treats as
    // one-sided and TestScan2 rejects.
    for (const char* entry : {"Duplex", "Simplex", "Simplex,Duplex"}) {
        side_->addItem(Tr(entry)); // the sorted list's order
    }
    // The entries come after the window is laid out; it grows to their widest.
    side_->setMinimumWidth(side_->sizeHint().width());
    if (scanner.Settings().unitCode == kUnitFeeder) {
        side_->setEnabled(true);
        // On the feeder a set twoSided selects Duplex, otherwise Simplex.
        side_->setCurrentIndex(scanner.Settings().twoSided ? 0 : 1);
    } else {
        // One side only: the list shows it, and reads it back, disabled.
        scanner.Settings().twoSided = 0;
        side_->setCurrentIndex(1);
        side_->setEnabled(false);
    }
}

void CTessopSettingDlg::ReadSetup() {
    tagSETTING& s = GetScanner().Settings();
    const int entry = resolution_->currentIndex();
    // Index 4 (the combined entry) and -1 (an empty list) keep the current resolution.
    if (entry >= 0 && entry < 4) {
        s.xResolution = static_cast<uint16_t>(kResolutions[entry]);
    }
    // A flatbed keeps only 300 or 600, and any other value becomes 600; for example, 200 gives
    // 600.
    if (s.unitCode == kUnitFlatbed && s.xResolution != 300 && s.xResolution != 600) {
        s.xResolution = 600;
    }
    // Two-sided only for Duplex on the feeder. Simplex, the combined entry or any other unit give
    // 0.
    s.twoSided = side_->currentIndex() == 0 && s.unitCode == kUnitFeeder ? 1 : 0;
}

void CTessopSettingDlg::TestScan() {
    ReadSetup();
    // The check runs after ReadSetup, so it uses the choice just written.
    if (GetScanner().Settings().twoSided) {
        prompt::Message(this, S(Tr("Duplex is not support")));
        return;
    }
    // The save dialog opens at the file name last stored under TessopFile.
    LoadProfileString(path_, EnglishCaption(), "TessopFile", "");
    auto chosen = prompt::SaveFile(this, S(Tr("Save As")), path_.value,
                                   QtFilter(S(Tr("Tiff File(*.TIF)|*.tif|All Files(*.*)|*.*||"))));
    if (!chosen) {
        return;
    }
    std::filesystem::path path(*chosen);
    // A name without an extension gets one; for example, page becomes page.tif.
    if (!path.has_extension()) {
        path += ".tif";
    }
    path_.value = path.string();
    SaveProfileString(path_);
    // Set before the job runs, since the job reads it through TestScanFile().
    testScanFile_ = path;
    const auto it = Adjustments().find("TestScan");
    // Without a registered TestScan job the file name is still stored, but nothing scans.
    if (it != Adjustments().end()) {
        it->second(*this);
    }
}

// Returns the option of the first checked radio in table order, or kShadingNone when none is
// checked.
int CTessopSettingDlg::ShadingOption() const {
    for (const auto& radio : kShadingRadios) {
        if (findChild<QRadioButton*>(radio.name)->isChecked()) {
            return radio.option;
        }
    }
    return kShadingNone;
}

void CTessopSettingDlg::TestScan2() {
    // Set before the file prompt, so it stays set even when the user cancels.
    GetScanner().Settings().autoLength = 1; // the length is the whole page
    // The lists are read directly rather than through ReadSetup, so the resolution and sides in
    // the scanner settings stay as they were.
    const bool grey = grey_->isChecked();

    LoadProfileString(path_, EnglishCaption(), "TessopFile", "");
    auto chosen = prompt::SaveFile(this, S(Tr("Save As")), path_.value,
                                   QtFilter(S(Tr("Bmp File(*.bmp)|*.bmp|All Files(*.*)|*.*||"))));
    if (!chosen) {
        return;
    }
    std::filesystem::path path(*chosen);
    if (!path.has_extension()) {
        path += ".bmp";
    }
    path_.value = path.string();
    SaveProfileString(path_);

    // The list checks below come after the file is chosen and its name saved.
    TestScanJob job;
    job.output = path;
    job.grey = grey;
    job.shading = ShadingOption();
    const int side = side_->currentIndex();
    if (side < 0) {
        prompt::Message(this, S(Tr("select side")));
        return;
    }
    // Index 2, the combined Simplex,Duplex entry, cannot run.
    if (side > 1) {
        prompt::Message(this, S(Tr("invalid side")));
        return;
    }
    job.simplex = side == 1;
    const int resolution = resolution_->currentIndex();
    if (resolution < 0) {
        prompt::Message(this, S(Tr("select resolution")));
        return;
    }
    // Index 4, the combined resolution entry, cannot run.
    if (resolution > 3) {
        prompt::Message(this, S(Tr("invalid resolution")));
        return;
    }
    job.resolution = kResolutions[resolution];
    // Runs modally until the scanning window closes.
    CScanningDlg(this, job).exec();
}

// A later registration under the same name replaces the earlier job.
void CTessopSettingDlg::RegisterAdjustment(const std::string& button, Adjustment adjustment) {
    Adjustments()[button] = std::move(adjustment);
}
