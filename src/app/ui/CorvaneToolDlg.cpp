/*
 * The main tool window and the routing of its buttons. Button ids map to commands that other code
 * registers in a static map, while the window handles Close, About, Initialize and Clear itself.
 * OnInitDialog applies the role's rules, lays the visible buttons out three to a row and disables
 * ids with no command. It then fills the status and starts watching device arrivals. RunCommand
 * and RunStep catch failures so none escapes a click, and RunStep reports success so that
 * sequences can stop at a failed or abandoned step.
 */
#include "app/ui/CorvaneToolDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <map>

#include "results/ui/HistoryDlg.h"
#include "app/CorvaneToolApp.h"
#include "config/LocText.h"
#include "config/TraceLog.h"
#include "platform/Clock.h"
#include "platform/DeviceArrival.h"
#include "app/MainCommands.h"
#include "ui/Prompt.h"
#include "app/ui/StartDialogs.h"
#include "ui/WaitDialog.h"

namespace {

struct ButtonRow {
    int id;
    const char* text;
    bool visible; // as the window is built, before the role's rules
};

// The buttons in the order of the window's layout.
constexpr ButtonRow kButtons[] = {
    {1029, "&All Adjustment", true},
    {1314, "Scale Rate Ad&justment...", true},
    {1028, "&Registration Adjustment...", true},
    {1289, "&Light Adjustment...", true},
    {1290, "&Light Adjustment by Plate...", false},
    {1025, "&Firm Load...", true},
    {1315, "&Manual Adjust...", false},
    {1003, "&Dcon Check...", true},
    {1031, "Check De&vice...", true},
    {1291, "&Board Check...", false},
    {1002, "CM&OS Monitor...", false},
    {1026, "ADCo&n...", false},
    {1024, "&Hardware...", false},
    {1249, "INFRARED LIGHT(&P) ...", false},
    {1020, "Test(&y)", false},
    {1127, "&Test Scan ", false},
    {9, "&Initialize", false},
    {1143, "A&bout...", true},
    {8, "&Close", true},
};
constexpr int kCounterButton = 1138;
constexpr int kClearButton = 1137;
constexpr int kCmosMonitor = 1002;

// Shared by every window. Registering an id again replaces its command, and the map holds its
// entries until UnregisterMainCommands clears it.
std::map<int, MainCommand>& Commands() {
    static std::map<int, MainCommand> commands;
    return commands;
}

// The commands this window carries itself.
bool IsOwnCommand(int id) {
    // These ids count as available without a registered command, because RunCommand's switch
    // handles them.
    return id == 8 || id == 1143 || id == 9 || id == kClearButton;
}

} // namespace

void RegisterMainCommand(int id, MainCommand command) {
    Commands()[id] = std::move(command);
}
void UnregisterMainCommands() {
    Commands().clear();
}
bool HasMainCommand(int id) {
    return IsOwnCommand(id) || Commands().count(id) != 0;
}

const std::vector<int>& CCorvaneToolDlg::ButtonIds() {
    // Built once: the layout's ids followed by Clear and Counter, the full set that ApplyRoleRules
    // checks for a command.
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        for (const auto& b : kButtons) {
            v.push_back(b.id);
        }
        v.push_back(kClearButton);
        v.push_back(kCounterButton);
        return v;
    }();
    return ids;
}

CCorvaneToolDlg::CCorvaneToolDlg(QWidget* parent) : CDialogBase(parent, "M500 Tool") {
    auto* layout = new QVBoxLayout(this);
    auto* status = MakeEdit(1119);
    status->setReadOnly(true);
    status->setMinimumWidth(420);
    layout->addWidget(status);

    grid_ = new QGridLayout;
    // Grid positions are assigned in ApplyRoleRules, once the role has decided which buttons show.
    for (const auto& row : kButtons) {
        auto* button = MakeButton(row.id, row.text);
        button->setVisible(row.visible);
        // Hidden buttons are also disabled until the role's rules show them.
        button->setEnabled(row.visible);
        connect(button, &QPushButton::clicked, this, [this, id = row.id] { RunCommand(id); });
    }
    layout->addLayout(grid_);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(MakeLabel("Total Count :"));
    auto* total = MakeEdit(1139);
    total->setReadOnly(true);
    total->setAlignment(Qt::AlignRight);
    countRow->addWidget(total);
    auto* clear = MakeButton(kClearButton, "C&lear");
    // Clear starts hidden and disabled; only the factory role's rules show it.
    clear->hide();
    clear->setEnabled(false);
    countRow->addWidget(clear);
    auto* counter = MakeButton(kCounterButton, "Co&unter");
    countRow->addWidget(counter);
    for (auto* b : {clear, counter}) {
        // The id is read back from the button's object name, so both buttons go through RunCommand
        // like the grid buttons.
        connect(b, &QPushButton::clicked, this,
                [this, id = b->objectName().toInt()] { RunCommand(id); });
    }
    auto* history = new QPushButton(Tr("&History..."), this);
    history->setObjectName("history");
    countRow->addWidget(history);
    connect(history, &QPushButton::clicked, this, [this] {
        std::string serial;
        try {
            serial = GetScanner().GetSerialNumber();
        } catch (const CCmdError&) {
            // The window opens empty; a serial number can be typed in.
        }
        CHistoryDlg window(this, serial);
        window.exec();
    });
    layout->addLayout(countRow);

    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] {
        // F1 starts All Adjustment only while that button is enabled, so a role without the
        // button, or a build without the command, cannot start it by key.
        if (auto* all = Control<QPushButton>(1029); all && all->isEnabled()) {
            RunCommand(1029);
        }
    });
}

CCorvaneToolDlg::~CCorvaneToolDlg() {
    // No notification reaches the window once this has returned.
    deviceChanges_.reset();
}

void CCorvaneToolDlg::OnInitDialog() {
    ApplyRoleRules();
    AddAboutMenuItem();
    UpdateStatus();
    deviceChanges_ =
        std::make_unique<platform::DeviceArrival>([this](const platform::DeviceEvent&) {
            // Queued to the window's thread; a post still queued when the window goes is dropped.
            QMetaObject::invokeMethod(
                this, [this] { OnDeviceChange(); }, Qt::QueuedConnection);
        });
    if (GetUserRole() == RoleSensorMonitor) {
        // Queued, so the sensor monitor starts only after OnInitDialog has returned.
        QMetaObject::invokeMethod(
            this, [this] { StartSensorMonitor(); }, Qt::QueuedConnection);
    }
}

void CCorvaneToolDlg::AddAboutMenuItem() {
    const std::string text = LocTranslate("&About Service Tool...");
    // If the translation comes back empty, the window gets no About menu entry.
    if (text.empty()) {
        return;
    }
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    auto* about = new QAction(Q(text), this);
    about->setObjectName(QString::number(kAboutMenuItem));
    connect(about, &QAction::triggered, this, [this] { RunCommand(1143); });
    addAction(separator);
    addAction(about);
    // ActionsContextMenu makes the window's actions its right-click menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CCorvaneToolDlg::OnDeviceChange() {
    // Held on this thread, as the window answers the change only after the wait.
    platform::Sleep(std::chrono::milliseconds(kDeviceChangeWaitMs));
}

void CCorvaneToolDlg::ApplyRoleRules() {
    const UserRole role = GetUserRole();
    const auto show = [this](std::initializer_list<int> ids) {
        for (const int id : ids) {
            if (auto* control = Control<QWidget>(id)) {
                control->show();
                control->setEnabled(true);
            }
        }
    };
    // Roles are compared by their order in the enumeration, so this set reaches every role from
    // RoleFactory on.
    if (role >= RoleFactory) {
        show({1020, 1127, 1029, 1002, 1026, 1024, 1249, 1290, 1291});
    }
    if (role == RoleFactory) {
        show({kClearButton, 9});
    }
    if (role == RoleSensorMonitor) {
        show({1002});
    }
    // Manual Adjust is shown for every role; the command check below may still disable it.
    show({1315});
    if (role >= RoleChecker) {
        show({1314});
    }
    // The buttons the role sees, three to a row without gaps.
    int index = 0;
    for (const auto& row : kButtons) {
        auto* button = Control<QWidget>(row.id);
        // Each button is taken out first so hidden ones leave no gap; five visible buttons fill
        // row 0 with three and row 1 with two.
        grid_->removeWidget(button);
        // isHidden reflects the explicit show/hide state rather than on-screen visibility, so it
        // gives the right answer before the window appears.
        if (!button->isHidden()) {
            grid_->addWidget(button, index / 3, index % 3);
            ++index;
        }
    }
    // A function whose window this build lacks cannot be started.
    for (const int id : ButtonIds()) {
        // This runs after the show calls, so a button the role shows but the build has no command
        // for stays visible but disabled.
        if (!HasMainCommand(id)) {
            Control<QWidget>(id)->setEnabled(false);
        }
    }
}

void CCorvaneToolDlg::UpdateStatus() {
    // ReadScannerStatus catches command errors, so a failed read shows a count of 0 or no serial
    // rather than an error.
    const ScannerStatus status = ReadScannerStatus(GetScanner());
    Control<QLineEdit>(1139)->setText(QString::number(status.totalCount));
    Control<QLineEdit>(1119)->setText(Q(status.line));
}

void CCorvaneToolDlg::RunCommand(int id) {
    // No scanner failure escapes a button: the commands show their own, and whatever slips
    // through is shown here.
    try {
        // The window's own ids are handled here; every other id goes to the registered command
        // map.
        switch (id) {
        case 8:
            Close();
            return;
        case 1143:
            CAboutDlg(this).exec();
            return;
        case 9:
            Initialize();
            return;
        case kClearButton:
            Clear();
            return;
        default:
            break;
        }
        // The result is not used here, as RunStep has already shown its own failure.
        RunStep(id);
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
    } catch (const std::exception& e) {
        TraceLog("command %d failed: %s\n", id, e.what());
        prompt::Message(this, LocTranslate(kSoftwareErrorText), "", prompt::Buttons::Ok, true);
    }
}

bool CCorvaneToolDlg::RunStep(int id) {
    const auto it = Commands().find(id);
    if (it == Commands().end()) {
        return false;
    }
    // CommandAbandoned stops a step without a message; the false result is what makes
    // AllAdjustment end its sequence.
    try {
        it->second(*this);
        return true;
    } catch (const CommandAbandoned&) {
        return false;
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
        return false;
    } catch (const std::exception& e) {
        TraceLog("command %d failed: %s\n", id, e.what());
        prompt::Message(this, LocTranslate(kSoftwareErrorText), "", prompt::Buttons::Ok, true);
        return false;
    }
}

void CCorvaneToolDlg::Close() {
    // Scan defaults are saved before the dialog finishes with kCancel.
    GetScanner().SaveScanDefaults();
    done(kCancel);
}

void CCorvaneToolDlg::RunInWaitWindow(const std::function<void(CScannerCorvane&)>& job) {
    // The wait window shows the first failure's text; the status shows what the scanner holds.
    CWaitDialog wait(this);
    wait.SetWaitText(LocTranslate("Wait!"));
    wait.RunWithWait([&job] {
        job(GetScanner());
        return 0;
    });
    // The status is refreshed after the job, so counters that Initialize or Clear changed show at
    // once.
    UpdateStatus();
}

void CCorvaneToolDlg::Initialize() {
    RunInWaitWindow(InitializeScanner);
}

void CCorvaneToolDlg::Clear() {
    RunInWaitWindow([](CScannerCorvane& scanner) { scanner.ClearServiceCounters(); });
}

void CCorvaneToolDlg::StartSensorMonitor() {
    // The LED values are only worth writing for the monitor that shows them.
    if (!HasMainCommand(kCmosMonitor)) {
        return;
    }
    try {
        ApplySensorMonitorLeds(GetScanner());
    } catch (const CCmdError& e) {
        prompt::Message(this, e.GetText(), "", prompt::Buttons::Ok, true);
        // A command error stops here, so the monitor does not open when the LED values were not
        // written.
        return;
    }
    RunCommand(kCmosMonitor);
}
