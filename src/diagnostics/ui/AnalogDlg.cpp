/*
 * Shows the scanner's analog waveform block on two pages, the ultrasonic sensor and the
 * registration sensors, chosen from a combo box. A worker thread reads the block every 100 ms with
 * the mutex released during the read, stores a copy under the mutex and posts OnBlock to the
 * window's thread. OnBlock hands a copy to the page on show. Pages find their widgets by object
 * name, which Bar, Edit and Lamp set to the numeric control id, and they update a widget only when
 * its shown value changes. done and the destructor both stop and join the worker.
 */
#include "diagnostics/ui/AnalogDlg.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "diagnostics/AnalogChecks.h"
#include "diagnostics/ui/CheckPictures.h"
#include "scsi/CmdError.h"
#include "scsi/MsgBuffer.h"
#include "scanner/Scanner.h"

namespace {
constexpr int kPageList = 1234;
constexpr int kFrame = 1233;
constexpr auto kReadInterval = std::chrono::milliseconds(100);
} // namespace

// ---- page helpers ----

void CAnalogPage::ShowByte(QProgressBar* bar, QLineEdit* edit, uint8_t value) {
    bar->setValue(value);
    // Two uppercase hexadecimal digits, zero padded: 10 shows as 0A and 255 as FF.
    const QString text = QString("%1").arg(value, 2, 16, QChar('0')).toUpper();
    if (edit->text() != text) {
        edit->setText(text);
    }
}

void CAnalogPage::ShowFlag(QLabel* picture, bool on) {
    // The id of the drawn bitmap is kept in a dynamic property. Before the first call the property
    // is absent and toInt gives 0, so the picture is always drawn the first time.
    const int bitmap = on ? 187 : 186;
    if (picture->property("bitmap").toInt() != bitmap) {
        picture->setProperty("bitmap", bitmap);
        picture->setPixmap(CheckPicture(bitmap));
    }
}

QProgressBar* CAnalogPage::Bar(int id) {
    auto* bar = new QProgressBar(this);
    // Show looks the widget up again by this name with findChild.
    bar->setObjectName(QString::number(id));
    bar->setRange(0, 255);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

QLineEdit* CAnalogPage::Edit(int id) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(true);
    edit->setMaximumWidth(40);
    return edit;
}

QLabel* CAnalogPage::Lamp(int id) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::number(id));
    ShowFlag(label, false);
    return label;
}

// ---- USS ----

CAnalogUSSExDlg::CAnalogUSSExDlg(QWidget* parent) : CAnalogPage(parent) {
    setObjectName("309");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Tr("Sonic :"), this), 0, 0);
    grid->addWidget(Bar(1274), 0, 1);
    grid->addWidget(Edit(1270), 0, 2);
    grid->addWidget(new QLabel(Tr("Noise :"), this), 1, 0);
    grid->addWidget(Bar(1273), 1, 1);
    grid->addWidget(Edit(1271), 1, 2);
    auto* paper = new QGroupBox(Tr("Detect Paper"), this);
    auto* paperRow = new QHBoxLayout(paper);
    paperRow->addWidget(new QLabel(Tr("Sonic :"), paper));
    paperRow->addWidget(Bar(1275));
    paperRow->addWidget(Edit(1272));
    grid->addWidget(paper, 2, 0, 1, 3);
    auto* lamps = new QHBoxLayout;
    // In Show, each of these lamps follows one bit of the ultrasonic flags byte: Detect 0x04, By
    // Level 0x08, Paper 0x80.
    for (auto [id, text] :
         {std::pair{1269, "Detect"}, std::pair{1267, "By Level"}, std::pair{1266, "Paper"}}) {
        lamps->addWidget(Lamp(id));
        lamps->addWidget(new QLabel(Tr(text), this));
    }
    // Detection by phase is not reported by this scanner: its group stays hidden.
    auto* phase = Lamp(1268);
    // Show never updates this lamp, so it keeps the off picture that Lamp gave it.
    phase->hide();
    lamps->addWidget(phase);
    lamps->addStretch();
    grid->addLayout(lamps, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);
}

void CAnalogUSSExDlg::Show(const std::vector<uint8_t>& block) {
    using namespace analog;
    // A short block is ignored and the page keeps what it shows; the fixed offsets below rely on
    // the full length.
    if (block.size() < kBlockLength) {
        return;
    }
    ShowByte(findChild<QProgressBar*>("1274"), findChild<QLineEdit*>("1270"), block[kSonic]);
    ShowByte(findChild<QProgressBar*>("1273"), findChild<QLineEdit*>("1271"), block[kNoise]);
    ShowByte(findChild<QProgressBar*>("1275"), findChild<QLineEdit*>("1272"), block[kSonicPaper]);
    ShowFlag(findChild<QLabel*>("1269"), block[kUssFlags] & 0x04);
    ShowFlag(findChild<QLabel*>("1267"), block[kUssFlags] & 0x08);
    ShowFlag(findChild<QLabel*>("1266"), block[kUssFlags] & 0x80);
}

// ---- registration sensors ----

namespace {
struct RegistRow {
    const char* name;
    int picture, valueBar, valueEdit, lumBar, lumEdit;
    size_t valueByte, lumByte;
    uint8_t flag;
};
// One row per registration sensor: its lamp, the bar and edit of its analog value, the bar and
// edit of its luminance, the block offsets of those two bytes, and its bit in the registration
// flags byte.
constexpr RegistRow kRegistRows[] = {
    {"Left", 1348, 1355, 1352, 1276, 1354, analog::kValueLeft, analog::kLumLeft, 0x04},
    {"Mid", 1360, 1363, 1357, 1278, 1362, analog::kValueMid, analog::kLumMid, 0x02},
    {"Right", 1368, 1371, 1365, 1280, 1370, analog::kValueRight, analog::kLumRight, 0x08}};
} // namespace

CAnalogRegistDlg::CAnalogRegistDlg(QWidget* parent) : CAnalogPage(parent) {
    setObjectName("1192");
    auto* layout = new QVBoxLayout(this);
    for (const auto& row : kRegistRows) {
        auto* box = new QGroupBox(Tr(row.name), this);
        auto* grid = new QGridLayout(box);
        grid->addWidget(Lamp(row.picture), 0, 0, 2, 1);
        grid->addWidget(new QLabel(Tr("Analog Value :"), box), 0, 1);
        grid->addWidget(Bar(row.valueBar), 0, 2);
        grid->addWidget(Edit(row.valueEdit), 0, 3);
        grid->addWidget(new QLabel(Tr("Luminant :"), box), 1, 1);
        grid->addWidget(Bar(row.lumBar), 1, 2);
        grid->addWidget(Edit(row.lumEdit), 1, 3);
        layout->addWidget(box);
    }
    auto* threshold = new QHBoxLayout;
    threshold->addWidget(new QLabel(Tr("Threshold :"), this));
    threshold->addWidget(Edit(1353));
    threshold->addStretch();
    layout->addLayout(threshold);
}

void CAnalogRegistDlg::Show(const std::vector<uint8_t>& block) {
    using namespace analog;
    if (block.size() < kBlockLength) {
        return;
    }
    for (const auto& row : kRegistRows) {
        const auto id = [](int n) { return QString::number(n); };
        ShowFlag(findChild<QLabel*>(id(row.picture)), block[kRegistFlags] & row.flag);
        ShowByte(findChild<QProgressBar*>(id(row.valueBar)),
                 findChild<QLineEdit*>(id(row.valueEdit)), block[row.valueByte]);
        ShowByte(findChild<QProgressBar*>(id(row.lumBar)), findChild<QLineEdit*>(id(row.lumEdit)),
                 block[row.lumByte]);
    }
    // The threshold has an edit but no bar; its text is formatted the same way as ShowByte's
    // edits.
    auto* threshold = findChild<QLineEdit*>("1353");
    const QString text = QString("%1").arg(block[kThreshold], 2, 16, QChar('0')).toUpper();
    if (threshold->text() != text) {
        threshold->setText(text);
    }
}

// ---- the window ----

CAnalogDlg::CAnalogDlg(CScanner& scanner, QWidget* parent)
    : CDialogBase(parent, "Analog"), scanner_(scanner) {
    auto* layout = new QVBoxLayout(this);
    list_ = new QComboBox(this);
    list_->setObjectName(QString::number(kPageList));
    layout->addWidget(list_);
    auto* frame = new QFrame(this);
    frame->setObjectName(QString::number(kFrame));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame, 1);
    // The pages are children of the frame, so they go with the window. Both start hidden and
    // disabled until SelectPage picks one.
    pages_ = {new CAnalogUSSExDlg(frame), new CAnalogRegistDlg(frame)};
    list_->addItem(Tr("USS"));
    list_->addItem(Tr("Regist Sensor"));
    for (auto* page : pages_) {
        frameLayout->addWidget(page);
        page->hide();
        page->setEnabled(false);
    }
    // Adding the first item already made index 0 current before this connection existed, which is
    // why SelectPage(0) is called explicitly below.
    connect(list_, &QComboBox::currentIndexChanged, this, [this](int index) { SelectPage(index); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = MakeButton(8, "&Close");
    connect(close, &QPushButton::clicked, this, [this] { EndDialog(kCancel); });
    buttons->addWidget(close);
    layout->addLayout(buttons);
    SelectPage(0);
}

CAnalogDlg::~CAnalogDlg() {
    StopWorker();
}

void CAnalogDlg::SelectPage(int index) {
    // The index == current_ test also ends the loop that setCurrentIndex below starts when it
    // emits currentIndexChanged back into this method.
    if (index < 0 || index >= static_cast<int>(pages_.size()) || index == current_) {
        return;
    }
    if (current_ >= 0) {
        pages_[static_cast<size_t>(current_)]->hide();
        pages_[static_cast<size_t>(current_)]->setEnabled(false);
    }
    current_ = index;
    pages_[static_cast<size_t>(index)]->show();
    pages_[static_cast<size_t>(index)]->setEnabled(true);
    if (list_->currentIndex() != index) {
        list_->setCurrentIndex(index);
    }
}

int CAnalogDlg::BlocksRead() const {
    std::lock_guard lock(mutex_);
    return blocksRead_;
}

void CAnalogDlg::OnInitDialog() {
    // stop_ is cleared before the thread starts so that the worker's first wait does not end at
    // once.
    stop_ = false;
    worker_ = std::thread([this] { Worker(); });
}

void CAnalogDlg::done(int result) {
    // The worker is joined before the dialog closes, so no read runs after that. The later call
    // from the destructor finds the thread no longer joinable.
    StopWorker();
    CDialogBase::done(result);
}

void CAnalogDlg::StopWorker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Wakes a worker that is waiting out its 100 ms interval at once, instead of at the end of the
    // interval.
    stopped_.notify_all();
    if (worker_.joinable()) {
        // A block read ends within the command time-out.
        worker_.join();
    }
}

void CAnalogDlg::Worker() {
    std::unique_lock lock(mutex_);
    // wait_for returns true once stop_ is set, which ends the loop, and false on a timeout, which
    // leads to one read. The predicate is checked before waiting, so a stop set during a read ends
    // the loop right after that read.
    while (!stopped_.wait_for(lock, kReadInterval, [this] { return stop_; })) {
        // The lock is released for the read so that BlocksRead, OnBlock and StopWorker are not
        // held up by a slow command.
        lock.unlock();
        CMsgBuffer block(analog::kBlockLength);
        bool read = true;
        try {
            scanner_.ReadAnalogWaveform(block);
        } catch (const CCmdError&) {
            read = false; // the pages keep the previous values
        }
        lock.lock();
        if (read) {
            const auto bytes = block.Bytes();
            block_.assign(bytes.begin(), bytes.end());
            ++blocksRead_;
            // Queued to the window's thread, the only thread that touches the pages.
            QMetaObject::invokeMethod(
                this, [this] { OnBlock(); }, Qt::QueuedConnection);
        }
    }
}

void CAnalogDlg::OnBlock() {
    if (current_ < 0) {
        return;
    }
    std::vector<uint8_t> block;
    {
        std::lock_guard lock(mutex_);
        // A copy is taken so the page draws without holding the mutex. Several queued calls may
        // show the same, latest block.
        block = block_;
    }
    pages_[static_cast<size_t>(current_)]->Show(block);
}
