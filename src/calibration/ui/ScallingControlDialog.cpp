/*
 * Shows and writes the scanner's scaling values and previews a two-sided scan. The control_ object
 * loads the values, and LoadValues puts them on the sliders and into the registration edits. Set
 * and Reset write through control_, and the adjustment buttons run the adjustment window. Set,
 * Reset and the adjustment buttons all reload the values afterwards, so the window shows what the
 * scanner now holds. Scan fills front_ and back_, and ShowPreviews draws them at the zoom slider's
 * factor.
 */
#include "calibration/ui/ScallingControlDialog.h"

#include <QComboBox>
#include <tuple>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "calibration/AdjustmentJob.h"
#include "calibration/Calibration.h"
#include "calibration/ScaleAdjust.h"
#include "calibration/ScanCapture.h"
#include "calibration/ui/AdjustmentDlg.h"
#include "config/LocText.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"
#include "ui/WaitDialog.h"

namespace {

// Labels in RegistFields order, matching the rows of kRegistControls.
constexpr const char* kFieldNames[kRegistFieldCount] = {"Left On",    "Left Off", "Middle On",
                                                        "Middle Off", "Right On", "Right Off"};
// The top zoom step gives a factor of 11/8 in ShowPreviews.
constexpr int kZoomMax = 10;

QPushButton* NamedButton(QWidget* parent, const char* name, std::string_view text) {
    auto* button = new QPushButton(Tr(text), parent);
    button->setObjectName(name);
    return button;
}

// A setting of zero or below counts as unset: for example, "Scale Max" at 0 gives the fallback of
// 3.
int32_t Setting(const CScanner& scanner, const char* name, int32_t fallback) {
    const int32_t value = scanner.SettingValue(name);
    return value > 0 ? value : fallback;
}

// Copies each line as 8-bit gray, cut to the image width. An empty image gives a null QImage,
// which ShowPreviews turns into a cleared picture.
QImage ToQImage(const CImage& image) {
    if (image.GetLines() == 0 || image.GetWidth() == 0) {
        return {};
    }
    QImage out(image.GetWidth(), image.GetLines(), QImage::Format_Grayscale8);
    for (int32_t y = 0; y < image.GetLines(); ++y) {
        const auto line = image.Line(y);
        std::copy_n(line.begin(), std::min<size_t>(line.size(), size_t(image.GetWidth())),
                    out.scanLine(y));
    }
    return out;
}

} // namespace

CScallingControlDialog::CScallingControlDialog(CScanner& scanner, bool administrator,
                                               QWidget* parent)
    : CDialogBase(parent, "Scaling Control"), scanner_(scanner), administrator_(administrator),
      control_(scanner) {
    auto* layout = new QGridLayout(this);

    // Scale rates.
    auto* scale = new QGroupBox(this);
    auto* scaleGrid = new QGridLayout(scale);
    // Each slider is found later by its id as object name. Its valueChanged signal rewrites the
    // percentage label beside it.
    const auto slider = [&](int row, std::string_view name, int id, int textId) {
        scaleGrid->addWidget(MakeLabel(name), row, 0);
        auto* s = new QSlider(Qt::Horizontal, scale);
        s->setObjectName(QString::number(id));
        scaleGrid->addWidget(s, row, 1);
        auto* text = MakeLabel("", textId);
        text->setMinimumWidth(110);
        scaleGrid->addWidget(text, row, 2);
        connect(s, &QSlider::valueChanged, this,
                [this, id, textId] { ShowSliderText(id, textId); });
    };
    slider(0, "Factory Scale Parameter", kFactorySlider, kFactoryText);
    slider(1, "User Scale Parameter", kUserSlider, kUserText);
    layout->addWidget(scale, 0, 0, 1, 2);

    // Registration in millimetres.
    auto* regist = new QGroupBox(Tr("Regist :"), this);
    regist->setObjectName("Regist");
    auto* registGrid = new QGridLayout(regist);
    // Two fields per row, in columns 0 and 3. For example, i = 3 ("Middle Off") goes to row 1 with
    // its label in column 3, its edit in column 4 and its arrows in column 5.
    for (size_t i = 0; i < kRegistFieldCount; ++i) {
        const int row = static_cast<int>(i / 2);
        const int column = static_cast<int>(i % 2) * 3;
        registGrid->addWidget(MakeLabel(kFieldNames[i]), row, column);
        auto* edit = MakeEdit(kRegistControls[i][0]);
        edit->setMaximumWidth(70);
        registGrid->addWidget(edit, row, column + 1);
        auto* spin = new QWidget(regist);
        spin->setObjectName(QString::number(kRegistControls[i][1]));
        auto* arrows = new QVBoxLayout(spin);
        arrows->setContentsMargins(0, 0, 0, 0);
        arrows->setSpacing(0);
        // Up steps by +1 and down by −1.
        for (const auto& [name, arrow, direction] :
             {std::tuple{"up", Qt::UpArrow, 1}, std::tuple{"down", Qt::DownArrow, -1}}) {
            auto* button = new QToolButton(spin);
            button->setObjectName(name);
            button->setArrowType(arrow);
            button->setMaximumHeight(12);
            arrows->addWidget(button);
            // The direction is copied into the capture because a structured binding cannot be
            // captured before C++20. The limit is read from "Resist Max" (100 when unset) on every
            // click.
            connect(button, &QToolButton::clicked, this, [this, edit, direction = direction] {
                const int limit = RegistSpinLimitMm(Setting(scanner_, "Resist Max", 100));
                edit->setText(Q(StepRegistMm(S(edit->text()), direction, limit)));
            });
        }
        registGrid->addWidget(spin, row, column + 2);
    }
    layout->addWidget(regist, 1, 0, 1, 2);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    auto* set = NamedButton(this, kSetButton, "&Set");
    auto* reset = NamedButton(this, kResetButton, "Rese&t");
    auto* scaleAdjust = NamedButton(this, kScaleButton, "Scale Rate Ad&justment...");
    auto* registAdjust = NamedButton(this, kRegistButton, "&Registration Adjustment...");
    auto* scan = NamedButton(this, kScanButton, "Sca&n");
    auto* close = NamedButton(this, kCloseButton, "Close");
    for (auto* b : {set, reset, scaleAdjust, registAdjust, scan, close}) {
        buttons->addWidget(b);
    }
    // Hidden until OnInitDialog shows it for administrators.
    scaleAdjust->hide();
    layout->addLayout(buttons, 2, 0, 1, 2);
    connect(set, &QPushButton::clicked, this, [this] { Set(); });
    connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
    connect(scaleAdjust, &QPushButton::clicked, this, [this] {
        AdjustmentRequest request;
        request.scaleRate = true;
        RunAdjustment(request);
    });
    // A registration adjustment also runs the connection check.
    connect(registAdjust, &QPushButton::clicked, this, [this] {
        AdjustmentRequest request;
        request.connectCheck = true;
        request.registration = true;
        RunAdjustment(request);
    });
    connect(scan, &QPushButton::clicked, this, [this] { Scan(); });
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });

    // Preview.
    auto* options = new QHBoxLayout;
    options->addWidget(MakeLabel("Zoom"));
    auto* zoom = new QSlider(Qt::Horizontal, this);
    zoom->setObjectName(QString::number(kZoom));
    zoom->setRange(0, kZoomMax);
    options->addWidget(zoom);
    options->addWidget(MakeLabel("Resolution"));
    auto* resolution = new QComboBox(this);
    resolution->setObjectName(QString::number(kResolution));
    options->addWidget(resolution);
    options->addWidget(MakeLabel("Size"));
    auto* size = new QComboBox(this);
    size->setObjectName(QString::number(kSize));
    options->addWidget(size);
    layout->addLayout(options, 3, 0, 1, 2);
    connect(zoom, &QSlider::valueChanged, this, [this] { ShowPreviews(); });
    // Front goes in column 0 and back in column 1. Each area scrolls a QLabel that ShowPreviews
    // sizes to the zoomed image.
    for (const int id : {kFrontPreview, kBackPreview}) {
        auto* area = new QScrollArea(this);
        area->setObjectName(QString::number(id));
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setMinimumSize(320, 260);
        auto* picture = new QLabel(area);
        picture->setObjectName("Picture");
        area->setWidget(picture);
        layout->addWidget(area, 4, id == kFrontPreview ? 0 : 1);
    }
}

// The slider ranges come from the settings before LoadValues runs, so the loaded values are not
// clamped to the sliders' default range.
void CScallingControlDialog::OnInitDialog() {
    const int32_t scaleMax = Setting(scanner_, "Scale Max", 3);
    const int32_t userMax = Setting(scanner_, "User Scale Max", 3);
    auto* factory = Control<QSlider>(kFactorySlider);
    factory->setRange(ScaleSliderLow(scaleMax), ScaleSliderHigh(scaleMax));
    auto* user = Control<QSlider>(kUserSlider);
    user->setRange(ScaleSliderLow(userMax), ScaleSliderHigh(userMax));
    auto* resolution = Control<QComboBox>(kResolution);
    resolution->addItems({Tr("300 dpi"), Tr("600 dpi")});
    auto* size = Control<QComboBox>(kSize);
    size->addItems({Tr("A4"), Tr("Letter"), Tr("Auto Size")});
    // Zoom 0 is the smallest view, one eighth of full size.
    Control<QSlider>(kZoom)->setValue(0);
    findChild<QPushButton*>(kScaleButton)->setVisible(administrator_);
    LoadValues();
}

// Maps a slider value to a percent through ScalePercent and writes it with two decimals.
void CScallingControlDialog::ShowSliderText(int slider, int text) {
    // The number in the user's format, the word in the user's language.
    const double percent = ScalePercent(Control<QSlider>(slider)->value());
    Control<QLabel>(text)->setText(QLocale().toString(percent, 'f', 2) + " " + Tr("percent"));
}

// When the load returns false or throws, the controls keep what they showed before. After a
// successful load, the slider texts are refreshed explicitly, because setValue sends no signal
// when the value does not change.
void CScallingControlDialog::LoadValues() {
    try {
        if (!control_.Load()) {
            return;
        }
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
        return;
    }
    const ScalingValues& v = control_.Values();
    Control<QSlider>(kFactorySlider)->setValue(v.factoryScale);
    Control<QSlider>(kUserSlider)->setValue(v.userScale);
    ShowSliderText(kFactorySlider, kFactoryText);
    ShowSliderText(kUserSlider, kUserText);
    const RegistFields fields = control_.FieldTexts();
    for (size_t i = 0; i < kRegistFieldCount; ++i) {
        Control<QLineEdit>(kRegistControls[i][0])->setText(Q(fields[i]));
    }
}

// Reads the edit texts in RegistFields order, whatever they hold. Checking them is left to
// control_.
RegistFields CScallingControlDialog::Fields() const {
    RegistFields fields;
    for (size_t i = 0; i < kRegistFieldCount; ++i) {
        fields[i] = S(Control<QLineEdit>(kRegistControls[i][0])->text());
    }
    return fields;
}

void CScallingControlDialog::Set() {
    // Nothing is written over values that were never read.
    if (!control_.Loaded()) {
        return;
    }
    try {
        // Both slider values are cast to uint16_t and sent together with all six fields.
        control_.Set(static_cast<uint16_t>(Control<QSlider>(kFactorySlider)->value()),
                     static_cast<uint16_t>(Control<QSlider>(kUserSlider)->value()), Fields());
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
    }
    // Reads back even after a failed write, so the window matches the scanner.
    LoadValues();
}

void CScallingControlDialog::Reset() {
    if (!control_.Loaded()) {
        return;
    }
    // The sliders move to the unit rate before the reset is sent. The reload that follows replaces
    // them with what the scanner reports.
    Control<QSlider>(kFactorySlider)->setValue(kUnitScaleRate);
    Control<QSlider>(kUserSlider)->setValue(kUnitScaleRate);
    try {
        control_.Reset(Fields());
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
    }
    LoadValues();
}

void CScallingControlDialog::RunAdjustment(const AdjustmentRequest& request) {
    RunAdjustmentWindow(this, scanner_, request);
    // The adjustment may have changed the stored values, so they are read again whatever the
    // window's result.
    LoadValues();
}

void CScallingControlDialog::Scan() {
    // Index 1 means 600 dpi, and any other index means 300. The size index (0 A4, 1 Letter, 2 Auto
    // Size) is passed on as it is.
    const uint16_t resolution = Control<QComboBox>(kResolution)->currentIndex() == 1 ? 600 : 300;
    const int size = Control<QComboBox>(kSize)->currentIndex();
    CImage front;
    CImage back;
    CWaitDialog wait(this);
    wait.SetWaitText(LocTranslate("Wait!"));
    // The scan runs under the wait dialog with its own capture and calibration.
    const int result = wait.RunWithWait([&] {
        CScannerCapture capture(scanner_);
        CCalibration calibration(scanner_, capture);
        control_.PreviewScan(calibration, resolution, size, front, back);
        return 0;
    });
    // On a non-zero result, the previews of the last successful scan stay.
    if (result != 0) {
        return;
    }
    front_.CopyFrom(front);
    back_.CopyFrom(back);
    ShowPreviews();
}

void CScallingControlDialog::ShowPreviews() {
    const int zoom = Control<QSlider>(kZoom)->value();
    // Zoom 0 shows an eighth of the pixels across, each step an eighth more.
    const double factor = (zoom + 1) / 8.0;
    for (const auto& [id, image] : {std::pair{kFrontPreview, &front_}, {kBackPreview, &back_}}) {
        auto* area = Control<QScrollArea>(id);
        auto* picture = qobject_cast<QLabel*>(area->widget());
        const QImage shown = ToQImage(*image);
        if (shown.isNull()) {
            picture->clear();
            continue;
        }
        // Both sides are scaled by the same factor, with a floor of one pixel. The label is
        // resized to match so the scroll area covers the whole image.
        const QSize size(std::max(1, int(shown.width() * factor)),
                         std::max(1, int(shown.height() * factor)));
        picture->setPixmap(QPixmap::fromImage(
            shown.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        picture->resize(size);
    }
}
