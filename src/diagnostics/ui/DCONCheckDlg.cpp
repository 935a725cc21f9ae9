/*
 * Wires the "Dcon Check" controls to the mechanism members. The constructor only builds widgets.
 * OnInitDialog fills the lists, resets the front and back LEDs, starts the 100 ms timer and then
 * the worker thread. The worker writes each sensor word into an atomic, and ShowSensors on the
 * user-interface thread turns it into pictures. Every motor setting change passes through
 * Restarting, so a running motor is stopped before the change and started again after it.
 */
#include "diagnostics/ui/DCONCheckDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "diagnostics/ui/AnalogDlg.h"
#include "diagnostics/ui/CheckPictures.h"
#include "scanner/Scanner.h"

namespace {

constexpr int kMotorButton = 1020;
constexpr int kSpeedList = 1188;
constexpr int kDriveList = 1190;
constexpr int kDirectionList = 1191;
constexpr int kRedButton = 1120, kGreenButton = 1121, kBlueButton = 1122, kFrontButton = 1123,
              kBackButton = 1124;
constexpr int kAnalogButton = 1901;
constexpr int kCloseButton = 8;
constexpr int kTimer = 100;
constexpr std::chrono::milliseconds kPollPeriod{100};
// The speed list shows these in order and its index picks the entry, so index 0 (100) is both the
// default and the fallback.
constexpr int kSpeeds[] = {100, 200, 300, 400, 600};

// A function-local static holds the analog window callback, built on first use. SetAnalogWindow
// replaces it for every later dialog; an empty function disables the button at init.
CDCONCheckDlg::AnalogWindow& Analog() {
    static CDCONCheckDlg::AnalogWindow window = [](CScanner& scanner, QWidget& parent) {
        CAnalogDlg(scanner, &parent).exec();
    };
    return window;
}

} // namespace

std::span<const SensorPicture> CDCONCheckDlg::Pictures() {
    return kSensorPictures;
}

void CDCONCheckDlg::SetAnalogWindow(AnalogWindow window) {
    Analog() = std::move(window);
}

CDCONCheckDlg::CDCONCheckDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Dcon Check"), scanner_(scanner), mainMotor_(&scanner),
      pickMotor_(&scanner), flatbedMotor_(&scanner), led_(&scanner) {
    auto* layout = new QVBoxLayout(this);

    auto* sensors = new QGroupBox(this);
    auto* sensorGrid = new QGridLayout(sensors);
    int index = 0;
    // Pictures are laid out six per row, so the eighth (index 7) lands in row 1, column 1.
    for (const SensorPicture& p : Pictures()) {
        auto* picture = MakeLabel("", p.picture);
        picture->setPixmap(CheckPicture(p.clearBitmap));
        picture->setProperty("lit", false);
        // The registration sensor's picture stays hidden, as on the sensor check.
        picture->setVisible(p.picture != 1024);
        picture->setEnabled(p.picture != 1024);
        sensorGrid->addWidget(picture, index / 6, index % 6);
        ++index;
    }
    layout->addWidget(sensors);

    auto* motor = new QGroupBox(Tr("Main Motor"), this);
    motor->setObjectName("MainMotor");
    auto* motorRow = new QHBoxLayout(motor);
    auto* start = MakeButton(kMotorButton, "&Start");
    connect(start, &QPushButton::clicked, this, &CDCONCheckDlg::ToggleMotor);
    motorRow->addWidget(start);
    // Each combo box is named by its numeric id. QComboBox::activated fires only on user choice,
    // so the setCurrentIndex calls elsewhere never re-enter the change handlers.
    const auto list = [this, motorRow](int id, void (CDCONCheckDlg::*changed)(int)) {
        auto* combo = new QComboBox(this);
        combo->setObjectName(QString::number(id));
        connect(combo, &QComboBox::activated, this,
                [this, changed](int i) { (this->*changed)(i); });
        motorRow->addWidget(combo);
    };
    list(kSpeedList, &CDCONCheckDlg::ChangeSpeed);
    list(kDriveList, &CDCONCheckDlg::ChangeDrive);
    list(kDirectionList, &CDCONCheckDlg::ChangeDirection);
    layout->addWidget(motor);

    auto* leds = new QGroupBox(Tr("&LED"), this);
    leds->setObjectName("LED");
    auto* ledRow = new QHBoxLayout(leds);
    // The click lambda captures flag by reference; flag is a member of led_, which lives as long
    // as the dialog that owns the connection.
    const auto toggle = [this, ledRow](int id, const char* text, int32_t& flag) {
        auto* b = MakeButton(id, text);
        b->setCheckable(true);
        connect(b, &QPushButton::clicked, this, [this, id, &flag] { ToggleLed(id, flag); });
        ledRow->addWidget(b);
    };
    toggle(kRedButton, "&R", led_.red);
    toggle(kGreenButton, "&G", led_.green);
    toggle(kBlueButton, "&B", led_.blue);
    toggle(kFrontButton, "Fr&ont", led_.front);
    toggle(kBackButton, "Bac&k", led_.back);
    layout->addWidget(leds);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(MakeLabel("Analog Monitor"));
    auto* analog = MakeButton(kAnalogButton, "&Analog...");
    connect(analog, &QPushButton::clicked, this, [this] {
        // Analog() is checked again at click time, since SetAnalogWindow may have emptied it after
        // the button was enabled.
        if (Analog()) {
            Analog()(scanner_, *this); // the worker and the timer go on meanwhile
        }
    });
    bottom->addWidget(analog);
    bottom->addStretch();
    auto* close = MakeButton(kCloseButton, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

CDCONCheckDlg::~CDCONCheckDlg() {
    // The worker is joined first, so no sensor read is still running while the events are drained.
    StopWorker();
    // Events the checks caused would otherwise greet the next window.
    scanner_.DrainEvents();
    // The members now switch the LEDs off and stop the motors, in that order.
}

void CDCONCheckDlg::OnInitDialog() {
    SetTimer(kTimer, 100, [this] { ShowSensors(); });
    // Each listed control that exists is shown and enabled; an id with no control yields null and
    // is skipped.
    for (const int id : {1021, 1022, 1321, 1322, 1323, 1028, 1026, 1027}) {
        if (auto* picture = Control<QWidget>(id)) {
            picture->show();
            picture->setEnabled(true);
        }
    }
    // The flags and the checked states are made to agree before Apply sends the LED state.
    led_.front = 0;
    led_.back = 0;
    Control<QPushButton>(kFrontButton)->setChecked(false);
    Control<QPushButton>(kBackButton)->setChecked(false);
    led_.Apply();

    auto* speed = Control<QComboBox>(kSpeedList);
    for (const int s : kSpeeds) {
        speed->addItem(QString::number(s));
    }
    speed->setCurrentIndex(0);
    // The motor fields are set by hand to mirror index 0 of each list, because setCurrentIndex
    // does not emit activated.
    mainMotor_.speed = kSpeeds[0];
    auto* drive = Control<QComboBox>(kDriveList);
    drive->addItems({Tr("Gray"), Tr("Color")});
    drive->setCurrentIndex(0);
    mainMotor_.colour = 0;
    auto* direction = Control<QComboBox>(kDirectionList);
    direction->addItems({Tr("Forward"), Tr("Reverse")});
    direction->setCurrentIndex(0);
    mainMotor_.reverse = 0;
    // The pick motor gets the same defaults, though no control here changes them.
    pickMotor_.speed = kSpeeds[0];
    pickMotor_.colour = 0;
    pickMotor_.reverse = 0;
    Control<QPushButton>(kAnalogButton)->setEnabled(static_cast<bool>(Analog()));
    // The worker starts last; until its first read the word is 0, which matches the clear pictures
    // set at construction.
    StartWorker();
}

void CDCONCheckDlg::StartWorker() {
    try {
        worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // The window stays open without live sensors.
    }
}

void CDCONCheckDlg::StopWorker() {
    {
        std::lock_guard lock(stopMutex_);
        // stop_ is set under the mutex so the worker's wait predicate cannot miss it, and
        // notify_all wakes the worker at once instead of after up to 100 ms.
        stop_ = true;
    }
    stopWake_.notify_all();
    // A sensor read is bounded by the command time-out: the worker is always waited for.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CDCONCheckDlg::Work() {
    for (;;) {
        {
            std::unique_lock lock(stopMutex_);
            // wait_for returns true when stop_ is set, which ends the thread. On the 100 ms
            // time-out it returns false and a read follows.
            if (stopWake_.wait_for(lock, kPollPeriod, [this] { return stop_; })) {
                return;
            }
        }
        // A CCmdError leaves word at 0, so a failed read shows every sensor as clear.
        uint32_t word = 0;
        try {
            CMsgBuffer reply;
            word = scanner_.ReadSensorStatus(reply);
        } catch (const CCmdError&) {
        }
        sensorWord_ = word;
    }
}

void CDCONCheckDlg::ShowSensors() {
    const uint32_t word = sensorWord_;
    for (const SensorPicture& p : Pictures()) {
        auto* picture = Control<QLabel>(p.picture);
        // For example, bit 3 with word 0x08 counts as set. Only pictures whose "lit" state changed
        // are redrawn.
        const bool set = (word & (1u << p.bit)) != 0;
        if (picture->property("lit").toBool() != set) {
            picture->setPixmap(CheckPicture(set ? p.setBitmap : p.clearBitmap));
            picture->setProperty("lit", set);
        }
    }
}

void CDCONCheckDlg::ToggleMotor() {
    auto* button = Control<QPushButton>(kMotorButton);
    // The text names the next action.
    if (mainMotor_.running) {
        button->setText(Tr("&Start"));
        mainMotor_.Stop();
    } else {
        button->setText(Tr("&Stop"));
        mainMotor_.Start();
    }
}

void CDCONCheckDlg::Restarting(const std::function<void()>& change) {
    // Running is sampled before the change, so the motor restarts with the new settings only if it
    // was running beforehand.
    const bool wasRunning = mainMotor_.running != 0;
    if (wasRunning) {
        mainMotor_.Stop();
    }
    change();
    if (wasRunning) {
        mainMotor_.Start();
    }
}

void CDCONCheckDlg::ChangeSpeed(int index) {
    Restarting([&] {
        // Indices 1 to 4 map directly, for example 3 gives 400. Index 0 or anything out of range
        // falls back to 100 and resets the list.
        if (index >= 1 && index <= 4) {
            mainMotor_.speed = kSpeeds[index];
        } else {
            mainMotor_.speed = kSpeeds[0];
            Control<QComboBox>(kSpeedList)->setCurrentIndex(0);
        }
    });
}

void CDCONCheckDlg::ChangeDrive(int index) {
    // Index 1 selects colour; any other index selects gray.
    Restarting([&] { index == 1 ? mainMotor_.SetColorMode() : mainMotor_.SetGrayMode(); });
}

void CDCONCheckDlg::ChangeDirection(int index) {
    Restarting([&] { index == 1 ? mainMotor_.SetReverse() : mainMotor_.SetForward(); });
}

void CDCONCheckDlg::ToggleLed(int id, int32_t& flag) {
    // The flag toggles between 0 and 1, and the button's check state is then set from it, so the
    // button follows the flag rather than its own click toggle.
    flag = flag ? 0 : 1;
    Control<QPushButton>(id)->setChecked(flag != 0);
    led_.Apply();
}
