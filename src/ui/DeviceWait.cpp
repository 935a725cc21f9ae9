/*
 * Two dialogs wait for a scanner to reappear and reconnect to it. Both get device-arrival events
 * from a platform::DeviceArrival callback, queued in ArrivalInbox under a mutex and drained on the
 * dialog's side every 100 ms. Connection tries go through TryConnect, which closes the scanner
 * after any failure. CWaitDeviceArrival restarts the unit itself and tries on the DeviceWaitTiming
 * schedule, re-arming the try after each arrival. CFactoryWaitDeviceDlg tries with its candidate
 * names only on a matching arrival. Both end with 1 once a try succeeds and otherwise arm a retry.
 */
#include "ui/DeviceWait.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "config/LocText.h"
#include "config/TraceLog.h"
#include "scanner/Scanner.h"

namespace {
constexpr int kAttemptTimer = 100;
constexpr int kInboxTimer = 102;
constexpr int kInboxPollMs = 100;
} // namespace

DeviceWaitTimes& DeviceWaitTiming() {
    // Built on first use and shared by every dialog, so changed values apply to later waits.
    static DeviceWaitTimes times;
    return times;
}

ArrivalInbox::ArrivalInbox()
    : registration_(std::make_unique<platform::DeviceArrival>([this](const auto& event) {
          // The callback may run on another thread; the mutex guards events_ against Take.
          std::lock_guard lock(mutex_);
          events_.push_back(event);
      })) {}

std::vector<platform::DeviceEvent> ArrivalInbox::Take() {
    std::lock_guard lock(mutex_);
    // Swaps the whole list out, so each event is returned once.
    return std::exchange(events_, {});
}

bool TryConnect(CScannerCorvane& scanner, const std::vector<std::string>* candidates) {
    try {
        // Without candidates the scanner is opened with Connect(0).
        if (candidates ? scanner.ConnectWithNames(*candidates) : scanner.Connect(0)) {
            return true;
        }
    } catch (const CCmdError& e) {
        TraceLog("connect failed: %s\n", e.GetText().c_str());
    } catch (const std::exception& e) {
        TraceLog("connect failed: %s\n", e.what());
    }
    // Reached on a false result or a caught error, so the next try starts from a closed scanner.
    scanner.Close();
    return false;
}

// ---- CWaitDeviceArrival ----

CWaitDeviceArrival::CWaitDeviceArrival(CScannerCorvane& scanner, QWidget* parent)
    : CDialogBase(parent, ""), scanner_(scanner) {
    SetCancelAllowed(false);
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* text = MakeLabel("", 1134);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
}

void CWaitDeviceArrival::OnInitDialog() {
    std::string text = text_;
    // An empty text gets the default warning, each line translated and joined by newlines.
    if (text.empty()) {
        static constexpr const char* kWarning[] = {
            "<Attention>",
            "Do not turn off your computer and scanner or do not disconnect cable.",
            "If you turn off your computer and scanner or disconnect cable while upgrading, the "
            "scanner will not work properly and you may need to call a service person for "
            "replacing parts.",
            "Do not run any applications.",
            "When you use a laptop computer, the power source should be taken via AC adapter, "
            "not via battery.",
            "Avoid going into stand-by mode during upgrading.",
        };
        for (const char* line : kWarning) {
            text += (text.empty() ? "" : "\n") + LocTranslate(line);
        }
    }
    Control<QLabel>(1134)->setText(Q(text));
    // The window was laid out for an empty text: it grows to show every line of this one.
    adjustSize();
    // Listening starts before the restart, so the unit's return cannot be missed.
    inbox_ = std::make_unique<ArrivalInbox>();
    try {
        // On a CCmdError the dialog ends with 2 before any timer is set.
        scanner_.ResetScanner();
        scanner_.Close();
    } catch (const CCmdError& e) {
        TraceLog("restart failed: %s\n", e.GetText().c_str());
        scanner_.Close();
        EndDialog(2);
        return;
    }
    // The first try comes after firstAttempt; the inbox is polled every 100 ms.
    SetTimer(kAttemptTimer, DeviceWaitTiming().firstAttempt, [this] { Attempt(); });
    SetTimer(kInboxTimer, kInboxPollMs, [this] { Poll(); });
}

void CWaitDeviceArrival::Poll() {
    for (const auto& event : inbox_->Take()) {
        if (event.kind == platform::DeviceEvent::Kind::Arrival) {
            // Each arrival re-arms the try timer with afterArrival.
            SetTimer(kAttemptTimer, DeviceWaitTiming().afterArrival, [this] { Attempt(); });
        }
    }
}

void CWaitDeviceArrival::Attempt() {
    // Stopped before the try; a failed try arms it again with retry.
    KillTimer(kAttemptTimer);
    ++attempts_;
    if (TryConnect(scanner_, nullptr)) {
        // Polling stops once connected.
        KillTimer(kInboxTimer);
        EndDialog(1);
        return;
    }
    SetTimer(kAttemptTimer, DeviceWaitTiming().retry, [this] { Attempt(); });
}

// ---- CFactoryWaitDeviceDlg ----

CFactoryWaitDeviceDlg::CFactoryWaitDeviceDlg(CScannerCorvane& scanner,
                                             const std::vector<std::string>& candidates,
                                             const std::vector<uint16_t>& productIds,
                                             QWidget* parent)
    : CDialogBase(parent, "Factory Mode", "MS Sans Serif/14"), scanner_(scanner),
      candidates_(candidates), productIds_(productIds) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel("KX-M500"), 0, Qt::AlignHCenter);
    layout->addWidget(MakeLabel("Please attach a scanner to PC."), 0, Qt::AlignHCenter);
    auto* end = MakeButton(2, "&End");
    // End closes the dialog with kCancel.
    connect(end, &QPushButton::clicked, this, [this] { done(kCancel); });
    layout->addWidget(end, 0, Qt::AlignHCenter);
}

void CFactoryWaitDeviceDlg::OnInitDialog() {
    // No restart here; the dialog only listens for an attached unit.
    inbox_ = std::make_unique<ArrivalInbox>();
    SetTimer(kInboxTimer, kInboxPollMs, [this] { Poll(); });
}

void CFactoryWaitDeviceDlg::Poll() {
    for (const auto& event : inbox_->Take()) {
        if (event.kind == platform::DeviceEvent::Kind::Arrival) {
            OnArrival(event);
        }
    }
}

void CFactoryWaitDeviceDlg::OnArrival(const platform::DeviceEvent& event) {
    TraceLog("%s\n", event.name.c_str());
    // Without product ids, every arrival triggers a try, whatever its vendor.
    if (productIds_.empty()) {
        Attempt();
        return;
    }
    // Arrivals from other vendors are ignored.
    if (std::find(std::begin(kMakerUsbVendorIds), std::end(kMakerUsbVendorIds), event.vendorId) ==
        std::end(kMakerUsbVendorIds)) {
        return;
    }
    TraceLog("Vendor is Kelvo\n");
    // With product ids, the arrival's product id must also be listed.
    if (std::find(productIds_.begin(), productIds_.end(), event.productId) != productIds_.end()) {
        TraceLog("A known device may be connected.\n");
        Attempt();
    }
}

void CFactoryWaitDeviceDlg::Attempt() {
    KillTimer(kAttemptTimer);
    ++attempts_;
    if (TryConnect(scanner_, &candidates_)) {
        KillTimer(kInboxTimer);
        EndDialog(1);
        return;
    }
    // A failed try keeps retrying on the timer, even without further arrivals.
    SetTimer(kAttemptTimer, DeviceWaitTiming().retry, [this] { Attempt(); });
}
