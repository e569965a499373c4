#include "keystate.h"
#include "modaldriver.h"
#include "passworddlg1.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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

VORTANE_TEST_MAIN(TestKeyTime)
#include "tst_keytime.moc"
