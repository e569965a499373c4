#include "passworddlg1.h"

#include "accessibility.h"
#include "application.h"
#include "exceptions.h"
#include "fonts.h"
#include "keystate.h"
#include "ui_passworddlg1.h"

#include <QShortcutEvent>
#include <QTimer>
#include <memory>

TPasswordDlg1* PasswordDlg1 = nullptr;

TPasswordDlg1::TPasswordDlg1(QWidget* parent)
    : platform::Dialog(parent)
    , ui(new Ui::TPasswordDlg1) {
    ui->setupUi(this);
    Label1 = ui->Label1;
    Password = ui->Password;
    OKBtn = ui->OKBtn;
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);

    setFont(platform::FormFont(QStringLiteral("MS Sans Serif"), 11));
    platform::AutoSizeLabels(this);
    setFixedSize(233, 93);
    Password->setFocus();

    connect(Password, &QLineEdit::textChanged, this, &TPasswordDlg1::PasswordChange);
    connect(Timer1, &QTimer::timeout, this, &TPasswordDlg1::Timer1Timer);
    connect(OKBtn, &QPushButton::clicked, this, &TPasswordDlg1::OKBtnClick);
    OKBtn->installEventFilter(this);
    FormCreate();
}

TPasswordDlg1::~TPasswordDlg1() {
    delete ui;
}

void TPasswordDlg1::FormCreate() {
    TypeTicks = 0;
    Timer1->stop();
    Timer1->setInterval(100);
    WaitFirstChange = true;
    m_firstChangeStamp = 0;
}

void TPasswordDlg1::PasswordChange() {
    platform::CatchAtEdge([this] {
        if (!WaitFirstChange || !Timer1)
            return;
        Timer1->start();
        if (!Timer1->isActive())
            throw platform::EOutOfResources(QStringLiteral("Not enough timers available"));
        m_firstChangeStamp = platform::InputStamp();
        WaitFirstChange = false;
    });
}

void TPasswordDlg1::Timer1Timer() {
    if (!Timer1 || !Timer1->isActive())
        return;
    TypeTicks = static_cast<std::uint8_t>(TypeTicks + 1);
    if (TypeTicks == 255)
        TypeTicks = 0;
}

void TPasswordDlg1::OKBtnClick() {
    // The time between the first change and this confirmation, as the
    // window system stamped them.
    const quint64 confirmed = platform::InputStamp();
    if (Timer1 && Timer1->isActive() && m_firstChangeStamp != 0 && confirmed != 0)
        TypeTicks = TicksBetween(m_firstChangeStamp, confirmed);
    // No tick may count once the key is confirmed.
    delete Timer1;
    Timer1 = nullptr;
    accept();
}

bool TPasswordDlg1::eventFilter(QObject* watched, QEvent* event) {
    // Alt+O would press OK and let it go only 100 ms later, and the count
    // would go on meanwhile. The key press itself confirms, as Enter does.
    if (watched == OKBtn && event->type() == QEvent::Shortcut) {
        const auto* shortcut = static_cast<QShortcutEvent*>(event);
        if (!shortcut->isAmbiguous() && shortcut->key() == OKBtn->shortcut()) {
            OKBtn->click();
            return true;
        }
    }
    return platform::Dialog::eventFilter(watched, event);
}

void ShowPasswordDlg() {
    // unique_ptr: destroyed also when showing it raised an error. It belongs
    // to the main window: the desktop keeps it above that window.
    const auto dialog = std::make_unique<TPasswordDlg1>(platform::DialogOwner());
    dialog->exec();
}
