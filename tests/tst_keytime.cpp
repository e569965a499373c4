#include "keystate.h"
#include "modaldriver.h"
#include "passworddlg1.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// A key as the window system delivers it to a window, stamped with the
// window system's time.
void WindowSystemKey(QWindow* window, QEvent::Type type, Qt::Key key, quint64 stamp,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    // A scan code of its own for every key, as a keyboard has.
    QKeyEvent event(type, key, modifiers, quint32(key & 0xffff), quint32(key & 0xffff), 0, text);
    event.setTimestamp(stamp);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(window, &event);
}

void WindowSystemKeyClick(QWindow* window, Qt::Key key, quint64 stamp,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                          const QString& text = {}) {
    WindowSystemKey(window, QEvent::KeyPress, key, stamp, modifiers, text);
    WindowSystemKey(window, QEvent::KeyRelease, key, stamp + 50, modifiers, text);
}

// Stands in for the desktop's accessibility bridge with a screen reader
// behind it: it takes every key the window system delivers to a window
// before the program sees it, and hands back later (deliver()) a copy
// without a stamp of each key the screen reader did not keep. The reader
// keeps its modifier keys (Insert, keypad Insert, Caps Lock) and, while one
// is held, the keys of its commands.
class ScreenReaderBridge : public QObject {
public:
    explicit ScreenReaderBridge(std::set<int> commands = {})
        : m_commands(std::move(commands)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ScreenReaderBridge() override { QCoreApplication::instance()->removeEventFilter(this); }

    // The keys the screen reader was offered, as their texts.
    QString offered;
    QString kept;

    void deliver() {
        for (auto& [window, copy] : m_held)
            QCoreApplication::postEvent(window, copy.release());
        m_held.clear();
        QCoreApplication::sendPostedEvents();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
            !event->spontaneous() || !watched->isWindowType())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool press = key->type() == QEvent::KeyPress;
        const bool modifier = key->key() == Qt::Key_Insert || key->key() == Qt::Key_CapsLock;
        if (modifier)
            m_modifierHeld = press;
        if (press)
            offered += key->text();
        if (modifier || (m_modifierHeld && m_commands.count(key->key()))) {
            if (press)
                kept += key->text();
            return true;
        }
        // Qt's bridge copies a key without its stamp.
        m_held.emplace_back(static_cast<QWindow*>(watched),
                            std::make_unique<QKeyEvent>(
                                key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                key->isAutoRepeat(), key->count()));
        return true;
    }

private:
    std::set<int> m_commands;
    bool m_modifierHeld = false;
    std::vector<std::pair<QWindow*, std::unique_ptr<QKeyEvent>>> m_held;
};

} // namespace

class TestKeyTime : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void dialogLayout();
    void countFromFirstChange_data();
    void countFromFirstChange();
    void onlyFirstChangeStartsTimer();
    void realTicksArrive();
    void realTimerCountsTypingTime_data();
    void realTimerCountsTypingTime();
    void enterAndOkConfirm_data();
    void enterAndOkConfirm();
    void escapeDoesNothing();
    void closeBoxKeepsCountReached();
    void secondPromptStartsFromZero();
    void noTickAfterConfirmation();
    void centredWhateverItsOwner();
    void ticksBetweenStamps_data();
    void ticksBetweenStamps();
    void keyIsTheStampedTypingTime_data();
    void keyIsTheStampedTypingTime();
    void readerCommandsStayWithTheReader_data();
    void readerCommandsStayWithTheReader();
};

void TestKeyTime::cleanup() {
    QCOMPARE(LeftoverWindows(), QString());
}

void TestKeyTime::dialogLayout() {
    TPasswordDlg1 dialog;
    QCOMPARE(dialog.windowTitle(), QString("Password"));
    QCOMPARE(dialog.Label1->text(), QString("Enter password:"));
    QCOMPARE(dialog.OKBtn->text(), QString("&OK"));
    QVERIFY(dialog.OKBtn->isDefault());
    QCOMPARE(dialog.size(), QSize(233, 93));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize()); // not resizable
    QVERIFY(OnlyCloseButton(&dialog));
    QCOMPARE(dialog.Password->geometry(), QRect(8, 27, 217, 21));
    QCOMPARE(dialog.OKBtn->geometry(), QRect(78, 59, 75, 25));
    QCOMPARE(dialog.Timer1->interval(), 100);
    QVERIFY(!dialog.Timer1->isActive());
    QVERIFY(WaitFirstChange);
    QCOMPARE(TypeTicks, std::uint8_t(0));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.Password);
    QTest::keyClicks(dialog.Password, "abc");
    QCOMPARE(dialog.Password->displayText(), QString("***"));
    QCOMPARE(dialog.Password->text(), QString("abc")); // kept, never shown
    QTest::keyClick(dialog.Password, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.OKBtn);
}

void TestKeyTime::countFromFirstChange_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("key");
    QTest::newRow("no tick") << 0 << 0;
    QTest::newRow("one tick") << 1 << 1;
    QTest::newRow("seven ticks") << 7 << 7;
    QTest::newRow("highest key") << 254 << 254;
    QTest::newRow("wraps to 0") << 255 << 0;
    QTest::newRow("after the wrap") << 300 << 45;
    QTest::newRow("two wraps") << 511 << 1;
}

void TestKeyTime::countFromFirstChange() {
    QFETCH(int, ticks);
    QFETCH(int, key);
    ModalDriver driver;
    driver.then(AnswerPassword("secret", ticks));
    ShowPasswordDlg();
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(int(TypeTicks), key);
}

void TestKeyTime::onlyFirstChangeStartsTimer() {
    TPasswordDlg1 dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Keys that change nothing do not start the count.
    QTest::keyClick(dialog.Password, Qt::Key_Backspace);
    QTest::keyClick(dialog.Password, Qt::Key_Left);
    QVERIFY(!dialog.Timer1->isActive());
    QVERIFY(WaitFirstChange);

    QTest::keyClicks(dialog.Password, "a");
    QVERIFY(dialog.Timer1->isActive());
    QVERIFY(!WaitFirstChange);
    dialog.Timer1Timer();
    dialog.Timer1Timer();
    QTest::keyClick(dialog.Password, Qt::Key_Backspace); // empty again: still counting
    QVERIFY(dialog.Timer1->isActive());
    QTest::keyClicks(dialog.Password, "bc");
    QCOMPARE(int(TypeTicks), 2); // later changes neither reset nor restart
    QVERIFY(dialog.Password->text() == "bc");
}

void TestKeyTime::realTicksArrive() {
    // The real 100 ms timer drives the count while the dialog is modal.
    int seen = -1;
    int offCentre = -1;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg1*>(w);
        QVERIFY(dialog);
        offCentre = DistanceFromScreenCentre(dialog);
        QTest::keyClicks(dialog->Password, "x");
        QTRY_VERIFY_WITH_TIMEOUT(TypeTicks >= 3, 10000);
        seen = TypeTicks;
        QTest::keyClick(dialog->Password, Qt::Key_Return);
    });
    ShowPasswordDlg();
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(seen >= 3);
    QVERIFY2(offCentre >= 0 && offCentre <= 2, qPrintable(QString::number(offCentre)));
    QVERIFY(TypeTicks >= seen);
}

void TestKeyTime::realTimerCountsTypingTime_data() {
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("pause");
    // About a second either way: one key and a wait, or steady typing (later
    // keys must neither restart nor speed up the count).
    QTest::newRow("one key, then a wait") << 1 << 1000;
    QTest::newRow("a key every 50 ms") << 20 << 50;
}

void TestKeyTime::realTimerCountsTypingTime() {
    QFETCH(int, keys);
    QFETCH(int, pause);
    qint64 elapsed = -1;
    int timeouts = 0;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg1*>(w);
        QVERIFY(dialog);
        connect(dialog->Timer1, &QTimer::timeout, [&] { ++timeouts; });
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < keys; ++i) {
            QTest::keyClick(dialog->Password, Qt::Key_A);
            QTest::qWait(pause);
        }
        elapsed = clock.elapsed();
        QTest::keyClick(dialog->Password, Qt::Key_Return);
    });
    ShowPasswordDlg();
    QCOMPARE(driver.problems().join("; "), QString());
    // A tick every 100 ms from the first key: never more than the time
    // allows, and not much fewer even on a busy machine.
    const int expected = int(elapsed / 100);
    const QString seen =
        QStringLiteral("%1 ticks (key %2) in %3 ms").arg(timeouts).arg(int(TypeTicks)).arg(elapsed);
    QVERIFY2(timeouts <= expected + 1 && timeouts >= expected / 2, qPrintable(seen));
    QVERIFY2(int(TypeTicks) == timeouts, qPrintable(seen));
}

void TestKeyTime::enterAndOkConfirm_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Enter") << 0;
    QTest::newRow("keypad Enter") << 1;
    QTest::newRow("OK clicked") << 2;
    QTest::newRow("Alt+O") << 3;
}

void TestKeyTime::enterAndOkConfirm() {
    QFETCH(int, how);
    int result = -1;
    bool timerGoneAtOnce = false;
    bool doneAtOnce = false;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg1*>(w);
        QVERIFY(dialog);
        connect(dialog, &QDialog::finished, [&](int r) { result = r; });
        QTest::keyClicks(dialog->Password, "pw");
        dialog->Timer1->blockSignals(true);
        dialog->Timer1Timer();
        if (how == 0)
            QTest::keyClick(dialog->Password, Qt::Key_Return);
        else if (how == 1)
            QTest::keyClick(dialog->Password, Qt::Key_Enter, Qt::KeypadModifier);
        else if (how == 2)
            QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_O, Qt::AltModifier);
        // Every way stops the count with the key press itself: no timer is
        // left to tick, and the dialog is done, before any event is handled.
        timerGoneAtOnce = dialog->Timer1 == nullptr;
        doneAtOnce = result == QDialog::Accepted && !dialog->isVisible();
    });
    ShowPasswordDlg();
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(timerGoneAtOnce);
    QVERIFY(doneAtOnce);
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(int(TypeTicks), 1);
}

void TestKeyTime::escapeDoesNothing() {
    bool openAfterEsc = false;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg1*>(w);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->Password, "pw");
        dialog->Timer1->blockSignals(true);
        QTest::keyClick(dialog->Password, Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::qWait(20);
        openAfterEsc = dialog->isVisible();
        dialog->Timer1Timer();
        QTest::keyClick(dialog->Password, Qt::Key_Return);
    });
    ShowPasswordDlg();
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(openAfterEsc);
    QCOMPARE(int(TypeTicks), 1);
}

void TestKeyTime::closeBoxKeepsCountReached() {
    ModalDriver driver;
    driver.then([](QWidget* w) {
        auto* dialog = qobject_cast<TPasswordDlg1*>(w);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->Password, "pw");
        dialog->Timer1->blockSignals(true);
        for (int i = 0; i < 5; ++i)
            dialog->Timer1Timer();
        dialog->close(); // what the close box and Alt+F4 do
    });
    ShowPasswordDlg(); // returns: there is no cancel
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(int(TypeTicks), 5);
}

void TestKeyTime::secondPromptStartsFromZero() {
    ModalDriver driver;
    driver.then(AnswerPassword("first", 9)).then(AnswerPassword("", 0));
    ShowPasswordDlg();
    QCOMPARE(int(TypeTicks), 9);
    ShowPasswordDlg();
    QCOMPARE(int(TypeTicks), 0);
    QCOMPARE(driver.problems().join("; "), QString());
}

void TestKeyTime::noTickAfterConfirmation() {
    TPasswordDlg1 dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClicks(dialog.Password, "a");
    dialog.Timer1Timer();
    QTimer* timer = dialog.Timer1;
    QVERIFY(timer->isActive());
    dialog.OKBtnClick();
    QVERIFY(dialog.findChild<QTimer*>("Timer1") == nullptr);
    dialog.Timer1Timer(); // a tick already queued changes nothing
    QCOMPARE(int(TypeTicks), 1);
}

void TestKeyTime::centredWhateverItsOwner() {
    // Qt would centre a dialog over its owner; this one goes to the middle
    // of the screen, also when shown a second time.
    QWidget owner;
    owner.setGeometry(10, 10, 200, 100);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    TPasswordDlg1 dialog(&owner);
    for (int round = 0; round < 2; ++round) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int off = DistanceFromScreenCentre(&dialog);
        QVERIFY2(off <= 2, qPrintable(QString::number(off)));
        dialog.hide();
    }
}

void TestKeyTime::ticksBetweenStamps_data() {
    QTest::addColumn<quint64>("first");
    QTest::addColumn<quint64>("last");
    QTest::addColumn<int>("ticks");
    QTest::newRow("same time") << quint64(5000) << quint64(5000) << 0;
    QTest::newRow("99 ms") << quint64(5000) << quint64(5099) << 0;
    QTest::newRow("100 ms") << quint64(5000) << quint64(5100) << 1;
    QTest::newRow("25.4 s") << quint64(5000) << quint64(30400) << 254;
    QTest::newRow("25.5 s wraps") << quint64(5000) << quint64(30500) << 0;
    QTest::newRow("the clock wraps") << quint64(0xffffff00) << quint64(0x0000012c) << 5;
    QTest::newRow("last before first") << quint64(5000) << quint64(4000) << 0;
}

void TestKeyTime::ticksBetweenStamps() {
    QFETCH(quint64, first);
    QFETCH(quint64, last);
    QFETCH(int, ticks);
    QCOMPARE(int(TicksBetween(first, last)), ticks);
}

void TestKeyTime::keyIsTheStampedTypingTime_data() {
    QTest::addColumn<int>("how");       // 0 Enter, 1 keypad Enter, 2 Alt+O, 3 a click on OK
    QTest::addColumn<quint64>("first"); // the window system's time of the first key
    QTest::addColumn<int>("typing");    // ms from the first key to the confirmation
    QTest::addColumn<int>("counted");   // ticks the timer delivered meanwhile
    QTest::newRow("Enter, delivered late") << 0 << quint64(70000) << 350 << 9;
    QTest::newRow("keypad Enter, delivered late") << 1 << quint64(70000) << 350 << 9;
    QTest::newRow("Alt+O") << 2 << quint64(70000) << 350 << 9;
    QTest::newRow("OK clicked") << 3 << quint64(70000) << 350 << 9;
    QTest::newRow("Enter, fewer ticks than time") << 0 << quint64(70000) << 1240 << 11;
    QTest::newRow("Alt+O, fewer ticks than time") << 2 << quint64(70000) << 1240 << 11;
    QTest::newRow("Enter across the clock's wrap") << 0 << quint64(0xfffffe00) << 1020 << 12;
}

void TestKeyTime::keyIsTheStampedTypingTime() {
    // The key is the time between the two key presses as the window system
    // stamped them, whatever kept the confirmation from the program meanwhile
    // (here a screen reader looks at each key first) and however it comes.
    QFETCH(int, how);
    QFETCH(quint64, first);
    QFETCH(int, typing);
    QFETCH(int, counted);
    TPasswordDlg1 dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWindow* window = dialog.windowHandle();
    ScreenReaderBridge bridge;

    WindowSystemKeyClick(window, Qt::Key_A, first, Qt::NoModifier, "a");
    QCOMPARE(dialog.Password->text(), QString("a"));
    QVERIFY(dialog.Timer1->isActive());
    QVERIFY(!bridge.offered.contains('a')); // what is typed reaches no screen reader
    dialog.Timer1->blockSignals(true);
    for (int i = 0; i < counted; ++i)
        dialog.Timer1Timer();

    const quint64 confirmed = first + quint64(typing);
    switch (how) {
    case 0:
        WindowSystemKey(window, QEvent::KeyPress, Qt::Key_Return, confirmed, Qt::NoModifier, "\r");
        break;
    case 1:
        WindowSystemKey(window, QEvent::KeyPress, Qt::Key_Enter, confirmed, Qt::KeypadModifier,
                        "\r");
        break;
    case 2:
        // Alt held since long before; the key O makes the shortcut.
        WindowSystemKey(window, QEvent::KeyPress, Qt::Key_Alt, first + 100, Qt::AltModifier);
        qt_sendShortcutOverrideEvent(dialog.Password, ulong(confirmed), Qt::Key_O, Qt::AltModifier,
                                     "o");
        break;
    case 3: {
        const QPointF inside(dialog.OKBtn->rect().center());
        const QPointF global(dialog.OKBtn->mapToGlobal(inside.toPoint()));
        QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        press.setTimestamp(confirmed - 90);
        QCoreApplication::instance()->notify(dialog.OKBtn, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        release.setTimestamp(confirmed);
        QCoreApplication::instance()->notify(dialog.OKBtn, &release);
        break;
    }
    }
    // The screen reader holds Enter a while; the timer counted on meanwhile.
    if (how < 2) {
        QVERIFY(dialog.isVisible());
        for (int i = 0; i < 3; ++i)
            dialog.Timer1Timer();
    }
    bridge.deliver();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(int(TypeTicks), typing / 100 % 255);
}

void TestKeyTime::readerCommandsStayWithTheReader_data() {
    QTest::addColumn<int>("modifier"); // a screen reader's modifier key held, or 0
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<int>("reader"); // 0: none, 1: it has a command for T, 2: it has none
    QTest::newRow("Insert+T") << int(Qt::Key_Insert) << false << 1;
    QTest::newRow("keypad Insert+T") << int(Qt::Key_Insert) << true << 1;
    QTest::newRow("Caps Lock+T") << int(Qt::Key_CapsLock) << false << 1;
    QTest::newRow("Insert+T, no command for it") << int(Qt::Key_Insert) << false << 2;
    QTest::newRow("Insert+T, no screen reader") << int(Qt::Key_Insert) << false << 0;
    QTest::newRow("T alone") << 0 << false << 1;
}

void TestKeyTime::readerCommandsStayWithTheReader() {
    // A key pressed while a screen reader's modifier is held is the screen
    // reader's: it is offered to the screen reader, it does not type into
    // the field, and the count does not start.
    QFETCH(int, modifier);
    QFETCH(bool, keypad);
    QFETCH(int, reader);
    TPasswordDlg1 dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWindow* window = dialog.windowHandle();
    std::unique_ptr<ScreenReaderBridge> bridge;
    if (reader)
        bridge = std::make_unique<ScreenReaderBridge>(reader == 1 ? std::set<int>{Qt::Key_T}
                                                                  : std::set<int>{});
    const Qt::KeyboardModifiers keypadModifier = keypad ? Qt::KeypadModifier : Qt::NoModifier;

    const quint64 pressed = 40000;
    if (modifier)
        WindowSystemKey(window, QEvent::KeyPress, Qt::Key(modifier), pressed - 300, keypadModifier);
    WindowSystemKeyClick(window, Qt::Key_T, pressed, Qt::NoModifier, "t");
    if (modifier)
        WindowSystemKey(window, QEvent::KeyRelease, Qt::Key(modifier), pressed + 300,
                        keypadModifier);
    if (bridge)
        bridge->deliver();
    // Without a bridge no screen reader runs: Insert and Caps Lock are keys
    // like any other.
    const bool typed = modifier == 0 || reader == 0;
    QCOMPARE(dialog.Password->text(), QString(typed ? "t" : ""));
    QCOMPARE(dialog.Timer1->isActive(), typed);
    QCOMPARE(WaitFirstChange, !typed);
    if (bridge) {
        // The screen reader had the key if it was meant for it, and nothing
        // typed without its modifier.
        QCOMPARE(bridge->offered, QString(modifier ? "t" : ""));
        QCOMPARE(bridge->kept, QString(modifier && reader == 1 ? "t" : ""));
    }
    // The next key typed goes into the field and starts the count.
    WindowSystemKeyClick(window, Qt::Key_U, pressed + 1000, Qt::NoModifier, "u");
    QCOMPARE(dialog.Password->text(), QString(typed ? "tu" : "u"));
    QVERIFY(dialog.Timer1->isActive());
}

VORTANE_TEST_MAIN(TestKeyTime)
#include "tst_keytime.moc"
