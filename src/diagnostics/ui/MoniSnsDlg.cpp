/*
 * Builds the sensor monitor window. On the left are the graph with front and back statistics,
 * check boxes and lists that set what the monitor scans, and a grid of scanner actions. On the
 * right is one scroll bar per entry of Bars, each writing its field live through StoreLive.
 * StartMonitor starts the monitor and a 100 ms timer; on each tick ShowNextLine takes a waiting
 * line and ShowLine draws it and prints its statistics. bars_ is filled in Bars order, and
 * RebindControls relies on that order to read each field from the monitor's snapshot.
 */
#include "diagnostics/ui/MoniSnsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ToolContext.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "diagnostics/ui/DataScrollBar.h"
#include "diagnostics/ui/DrawGraph.h"
#include "firmware/ui/FirmLoadDialog.h"
#include "scsi/CmdError.h"
#include "scanner/Scanner.h"
#include "ui/Prompt.h"

namespace {

constexpr int kGraph = 1001;
constexpr int kFrontStats = 1016, kBackStats = 1017;
constexpr int kMonitorBox = 1009, kShadingBox = 1010, kBlackBox = 1179;
constexpr int kFeed = 1011, kPaperOut = 1012, kSaveToFlash = 1036, kSaveToFile = 1114;
constexpr int kSetLed = 1028, kGetLed = 1030, kLedQuality = 1029, kSaveLed = 1038, kReadLed = 1039,
              kLightAdjust = 1165;
constexpr int kResolutionList = 1231, kColourList = 1232;
// Timer id shared by StartMonitor and StopMonitor.
constexpr int kTimer = 100;

} // namespace

const std::vector<CMoniSnsDlg::Bar>& CMoniSnsDlg::Bars() {
    using F = LiveField;
    // Entries 0-11 go to the unnamed gain/offset grid, 12-17 to the LED box and 18-23 to the
    // Opposite LED box. The constructor picks the grid by index, so the order matters.
    static const std::vector<Bar> bars = {
        {1008, 1018, "Gain(FrontP1) :", F::GainByte(3)},
        {1013, 1019, "Offset(FrontP1) :", F::OffsetByte(3)},
        {1031, 1032, "Gain(FrontP2) :", F::GainByte(4)},
        {1033, 1034, "Offset(FrontP2) :", F::OffsetByte(4)},
        {1035, 1037, "Gain(FrontP3) :", F::GainByte(5)},
        {1040, 1041, "Offset(FrontP3) :", F::OffsetByte(5)},
        {1014, 1020, "Gain(BackP1) :", F::GainByte(6)},
        {1015, 1021, "Offset(BackP1) :", F::OffsetByte(6)},
        {1042, 1043, "Gain(BackP2) :", F::GainByte(7)},
        {1044, 1045, "Offset(BackP2) :", F::OffsetByte(7)},
        {1046, 1047, "Gain(BackP3) :", F::GainByte(8)},
        {1048, 1049, "Offset(BackP3) :", F::OffsetByte(8)},
        {1002, 1022, "Red(Front) :", F::LedValue(kFront, kLedRed)},
        {1003, 1023, "Green(Front) :", F::LedValue(kFront, kLedGreen)},
        {1004, 1024, "Blue(Front) :", F::LedValue(kFront, kLedBlue)},
        {1005, 1025, "Red(Back) :", F::LedValue(kBack, kLedRed)},
        {1006, 1026, "Green(Back) :", F::LedValue(kBack, kLedGreen)},
        {1007, 1027, "Blue(Back) :", F::LedValue(kBack, kLedBlue)},
        {1054, 1055, "Red(Front) :", F::LedValue(kFront, kLedOppositeRed)},
        {1056, 1057, "Green(Front) :", F::LedValue(kFront, kLedOppositeGreen)},
        {1058, 1059, "Blue(Front) :", F::LedValue(kFront, kLedOppositeBlue)},
        {1060, 1061, "Red(Back) :", F::LedValue(kBack, kLedOppositeRed)},
        {1062, 1063, "Green(Back) :", F::LedValue(kBack, kLedOppositeGreen)},
        {1064, 1065, "Blue(Back) :", F::LedValue(kBack, kLedOppositeBlue)},
    };
    return bars;
}

CMoniSnsDlg::CMoniSnsDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "CorvaneTool"), scanner_(scanner), monitor_(scanner) {
    auto* layout = new QHBoxLayout(this);

    // Left: the graph, its statistics and the actions.
    auto* left = new QVBoxLayout;
    graph_ = new CDrawGraph(this);
    // Each control carries its id as its object name; the later Control calls with these ids reach
    // them by it.
    graph_->setObjectName(QString::number(kGraph));
    graph_->setMinimumSize(556, 204);
    left->addWidget(graph_);
    auto* stats = new QHBoxLayout;
    for (const int id : {kFrontStats, kBackStats}) {
        auto* label = MakeLabel("", id);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The label is tall enough for three text lines, the statistics of one side.
        label->setMinimumHeight(3 * label->fontMetrics().height() + 6);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        stats->addWidget(label, 1);
    }
    left->addLayout(stats);

    const auto checkBox = [this](int id, const char* text) {
        auto* box = new QCheckBox(Tr(text), this);
        box->setObjectName(QString::number(id));
        return box;
    };
    auto* switches = new QHBoxLayout;
    auto* monitor = checkBox(kMonitorBox, "&Monitor");
    connect(monitor, &QCheckBox::clicked, this,
            [this](bool on) { on ? StartMonitor() : StopMonitor(); });
    auto* shading = checkBox(kShadingBox, "With Shading");
    connect(shading, &QCheckBox::clicked, this, &CMoniSnsDlg::WithShadingClicked);
    auto* black = checkBox(kBlackBox, "&Black");
    connect(black, &QCheckBox::clicked, this, [this](bool on) {
        monitor_.SetWantedScanMode(on ? CSensorMonitor::kScanModeBlack
                                      : CSensorMonitor::kScanModeLine);
    });
    switches->addWidget(monitor);
    switches->addWidget(shading);
    switches->addWidget(black);
    switches->addStretch();
    switches->addWidget(MakeLabel("Resolution"));
    auto* resolution = new QComboBox(this);
    resolution->setObjectName(QString::number(kResolutionList));
    // Each item's data is the resolution itself. activated comes only from the user, so
    // setCurrentIndex in OnInitDialog does not reach the monitor.
    connect(resolution, &QComboBox::activated, this, [this, resolution](int index) {
        monitor_.SetWantedResolution(static_cast<uint16_t>(resolution->itemData(index).toInt()));
    });
    switches->addWidget(resolution);
    switches->addWidget(MakeLabel("Color"));
    auto* colour = new QComboBox(this);
    colour->setObjectName(QString::number(kColourList));
    connect(colour, &QComboBox::activated, this,
            [this](int index) { monitor_.SetWantedPlanes(index == 0 ? 3 : 1); });
    switches->addWidget(colour);
    left->addLayout(switches);

    auto* actions = new QGridLayout;
    // Makes a button, wires its handler and places it in the action grid; it returns the button so
    // a caller can disable it.
    const auto button = [this, actions](int id, const char* text, int row, int column,
                                        auto handler) {
        auto* b = MakeButton(id, text);
        connect(b, &QPushButton::clicked, this, handler);
        actions->addWidget(b, row, column);
        return b;
    };
    button(kFeed, "&Feed", 0, 0, [this] { Act([this] { monitor_.ObjectPosition(5); }); });
    button(kPaperOut, "Paper &Out", 0, 1, [this] { Act([this] { monitor_.ObjectPosition(4); }); });
    button(kSetLed, "Se&t LED", 0, 2, [this] { monitor_.SetLed(); });
    button(kGetLed, "&Get LED", 0, 3, [this] {
        // The bars are bound again only when the LED values were read without error.
        if (Act([this] { monitor_.GetLed(); })) {
            RebindControls();
        }
    });
    // The button is shown but disabled, and its handler does nothing.
    button(kLedQuality, "Get LED &Quality", 0, 4, [] {})->setEnabled(false);
    button(kSaveLed, "Sa&veLED", 1, 0, [this] {
        // When no path is chosen, nothing is saved.
        if (const auto path = LedFilePath()) {
            monitor_.SaveLed(*path);
        }
    });
    button(kReadLed, "Read LE&D", 1, 1, [this] {
        const auto path = LedFilePath();
        // Act runs only when a path was chosen, and the bars rebind only when the read succeeded.
        if (path && Act([&] { monitor_.ReadLed(*path); })) {
            RebindControls();
        }
    });
    button(kSaveToFlash, "&Save To Flash", 1, 2,
           [this] { Act([this] { monitor_.SaveToFlash(); }); });
    button(kSaveToFile, "Save To Fi&le...", 1, 3, [this] { SaveToFile(); });
    button(kLightAdjust, "Light Adjust", 1, 4, [this] { LightAdjust(); });
    left->addLayout(actions);

    auto* ends = new QHBoxLayout;
    ends->addStretch();
    auto* ok = MakeButton(kOk, "OK");
    connect(ok, &QPushButton::clicked, this, [this] { EndDialog(kOk); });
    auto* close = MakeButton(kCancel, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    ends->addWidget(ok);
    ends->addWidget(close);
    left->addStretch();
    left->addLayout(ends);
    layout->addLayout(left);

    // Right: the bars with their value fields.
    auto* right = new QVBoxLayout;
    auto* analog = new QGridLayout;
    auto* led = new QGroupBox(Tr("LED"), this);
    led->setObjectName("LED");
    auto* ledGrid = new QGridLayout(led);
    auto* opposite = new QGroupBox(Tr("Opposite LED"), this);
    opposite->setObjectName("OppositeLED");
    auto* oppositeGrid = new QGridLayout(opposite);
    int index = 0;
    for (const Bar& bar : Bars()) {
        // The index picks the grid, and the two LED boxes each restart their rows at 0. Entry 19
        // therefore lands in row (19-12)%6 = 1 of the Opposite LED box.
        QGridLayout* grid = index < 12 ? analog : index < 18 ? ledGrid : oppositeGrid;
        const int row = index < 12 ? index : (index - 12) % 6;
        QScrollBar* scroll = nullptr;
        // LED fields get a 16-bit bar and gains and offsets an 8-bit one; RebindControls casts
        // back using the same test.
        if (bar.field.kind == LiveField::Led) {
            auto* b = new CLEDScrollBar(this);
            b->SetBarRange(0, bar.field.Max());
            // The field is copied into the handler, so each bar writes only its own field.
            b->SetStore([this, field = bar.field](uint16_t v) { monitor_.StoreLive(field, v); });
            scroll = b;
        } else {
            auto* b = new CGainOffsetScarollBar(this);
            b->SetBarRange(0, bar.field.Max());
            b->SetStore([this, field = bar.field](uint8_t v) { monitor_.StoreLive(field, v); });
            scroll = b;
        }
        scroll->setObjectName(QString::number(bar.id));
        scroll->setMinimumWidth(160);
        auto* value = new CScrollText(*scroll, this);
        value->setObjectName(QString::number(bar.valueId));
        grid->addWidget(MakeLabel(bar.label), row, 0);
        grid->addWidget(scroll, row, 1);
        grid->addWidget(value, row, 2);
        // bars_[i] belongs to Bars()[i], an index RebindControls depends on.
        bars_.push_back(scroll);
        ++index;
    }
    right->addLayout(analog);
    right->addWidget(led);
    right->addWidget(opposite);
    right->addStretch();
    layout->addLayout(right);
}

CMoniSnsDlg::~CMoniSnsDlg() {
    // StopMonitor may already have run from done; the HasTimer check keeps KillTimer from being
    // called for a timer that is gone.
    StopMonitor();
}

void CMoniSnsDlg::done(int result) {
    // The worker ends with the window, not with its destruction later.
    StopMonitor();
    CDialogBase::done(result);
}

void CMoniSnsDlg::OnInitDialog() {
    // Two divisions split the graph into front and back halves with a side name over each; the
    // full scale sets the level marks.
    graph_->SetDivisions(2);
    graph_->SetFullScale(4096);
    // Open returns the current resolution and plane count, which select the list entries below.
    const auto [x, planes] = monitor_.Open();
    auto* resolution = Control<QComboBox>(kResolutionList);
    // Only what a line can be taken at: the sensor's dummy pixels are known at 300 and 600.
    for (const uint16_t r : CSensorMonitor::kLineResolutions) {
        resolution->addItem(QString::number(r), r);
    }
    // findData gives -1 when x is not in the list, which leaves no resolution selected.
    resolution->setCurrentIndex(resolution->findData(x));
    // Two-sided on the feeder: no black scan.
    Control<QCheckBox>(kBlackBox)->setEnabled(false);
    auto* colour = Control<QComboBox>(kColourList);
    colour->addItems({Tr("Color"), Tr("Gray")});
    // Three planes select Color; any other count selects Gray.
    colour->setCurrentIndex(planes == 3 ? 0 : 1);
    // The bars start at the values the monitor holds after Open.
    RebindControls();
    // For this role the monitor is forced to colour at 300, the LED values are read, and
    // monitoring starts without a click.
    if (GetUserRole() == RoleSensorMonitor) {
        monitor_.SetWantedPlanes(3);
        colour->setCurrentIndex(0);
        monitor_.SetWantedResolution(300);
        resolution->setCurrentIndex(resolution->findData(300));
        if (Act([this] { monitor_.GetLed(); })) {
            RebindControls();
        }
        // The call is queued, so the start runs from the event loop after OnInitDialog has
        // returned.
        QMetaObject::invokeMethod(
            this, [this] { StartMonitoring(); }, Qt::QueuedConnection);
    }
}

void CMoniSnsDlg::StartMonitoring() {
    // A start posted to a window that has closed meanwhile is dropped.
    if (!isVisible()) {
        return;
    }
    // setChecked does not emit clicked, so the monitor is started directly once the box shows it.
    Control<QCheckBox>(kMonitorBox)->setChecked(true);
    StartMonitor();
}

void CMoniSnsDlg::RebindControls() {
    // One snapshot serves all bars, so they show one consistent set of values.
    const tagSETTING s = monitor_.Snapshot();
    for (size_t i = 0; i < bars_.size(); ++i) {
        const LiveField field = Bars()[i].field;
        if (field.kind == LiveField::Led) {
            const uint16_t v = field.Get(s);
            static_cast<CLEDScrollBar*>(bars_[i])->BindValue(&v);
        } else {
            // Gain and offset fields are narrowed to 8 bits for their bars.
            const auto v = static_cast<uint8_t>(field.Get(s));
            static_cast<CGainOffsetScarollBar*>(bars_[i])->BindValue(&v);
        }
    }
}

void CMoniSnsDlg::StartMonitor() {
    // The monitor starts before the timer, so the first tick can already find a line.
    monitor_.Start();
    // The timer ignores ShowNextLine's result; a tick with no waiting line changes nothing.
    SetTimer(kTimer, 100, [this] { ShowNextLine(); });
}

void CMoniSnsDlg::StopMonitor() {
    monitor_.Stop();
    if (HasTimer(kTimer)) {
        KillTimer(kTimer);
    }
}

bool CMoniSnsDlg::ShowNextLine() {
    const auto line = monitor_.TakeLine();
    if (!line) {
        return false;
    }
    ShowLine(*line);
    return true;
}

void CMoniSnsDlg::ShowLine(const MonitorLine& line) {
    // An empty line leaves the graph as it is, but the statistics are still printed from it.
    if (!line.values.IsEmpty()) {
        if (line.planes == 3) {
            CSumBuf red, green, blue;
            // A colour line holds its three planes in thirds, drawn as the red, green and blue
            // curves.
            line.values.SplitThirds(red, green, blue);
            graph_->PlotColorLines(red, green, blue, kResizeMin);
        } else {
            graph_->PlotLine(line.values, kResizeMaxMin);
        }
    }
    // texts[0] holds the front side's statistics and texts[1] the back's.
    const auto texts = StatisticsTexts(MeasureLine(line.values, line.planes));
    Control<QLabel>(kFrontStats)->setText(Q(texts[0]));
    Control<QLabel>(kBackStats)->setText(Q(texts[1]));
}

void CMoniSnsDlg::WithShadingClicked(bool checked) {
    // Turning shading on can fail, and then the box is cleared again after the message; turning it
    // off is not checked.
    if (checked && !monitor_.SetWithShading(true)) {
        prompt::Message(this, S(Tr("No Shading Data.")), " QDTool.exe");
        Control<QCheckBox>(kShadingBox)->setChecked(false);
    } else if (!checked) {
        monitor_.SetWithShading(false);
    }
    // This runs in every case, so the lists follow the monitor's shading state.
    EnableLists();
}

void CMoniSnsDlg::EnableLists() {
    // While shading is on, resolution and colour cannot be changed.
    const bool free = !monitor_.WithShading();
    Control<QComboBox>(kResolutionList)->setEnabled(free);
    Control<QComboBox>(kColourList)->setEnabled(free);
}

template <class F> bool CMoniSnsDlg::Act(F&& action) {
    // Only CCmdError is caught; any other exception leaves Act. It returns true when the action
    // ran without throwing.
    try {
        action();
        return true;
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
        return false;
    }
}

void CMoniSnsDlg::SaveToFile() {
    CSumBuf line;
    try {
        // The line is measured before the file is asked for; a failure goes only to the trace log,
        // with no message.
        line = monitor_.MeasureLineForFile();
    } catch (const CCmdError& e) {
        TraceLog("Save To File: %s\n", e.GetText().c_str());
        return;
    }
    const auto path = prompt::SaveFile(
        this, "", "",
        FileDialogFilter(LocTranslate("Text file (.txt)|*.txt|All files (*.*)|*.*|")));
    if (!path) {
        return;
    }
    std::filesystem::path file(*path);
    // A name without an extension gets .txt: line becomes line.txt, while data.csv stays as it is.
    if (!file.has_extension()) {
        file += ".txt";
    }
    // The buffer is moved into the writer; on failure the message names the full path.
    if (!SaveMonitorLine(std::move(line), file)) {
        prompt::Message(this, S(Tr("The file could not be written.")) + "\n" + file.string(), "",
                        prompt::Buttons::Ok, true);
    }
}

void CMoniSnsDlg::LightAdjust() {
    try {
        // The adjustment's resulting line is drawn with its statistics, the same way as a monitor
        // line.
        ShowLine(monitor_.LightAdjust());
    } catch (const CCmdError& e) {
        TraceLog("Light Adjust: %s\n", e.GetText().c_str());
        // On failure only the trace log records it, and the bars keep their values.
        return;
    }
    // The bars are rebound to the settings as they stand after the adjustment.
    RebindControls();
}
