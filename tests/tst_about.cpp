#include "aboutbox.h"
#include "form1.h"
#include "keystate.h"
#include "messagebox.h"
#include "modaldriver.h"
#include "passworddlg1.h"
#include "testmain.h"
#include "version.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void texts_data();
    void texts();
    void boxSettings();
    void freshBoxEachTime();
    void keysAndCloseBox_data();
    void keysAndCloseBox();
    void windowsBelongToTheMainForm_data();
    void windowsBelongToTheMainForm(); // last: it makes the application's main form
};

void TestAbout::init() {
    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
}

void TestAbout::cleanup() {
    delete Form1;
    Form1 = nullptr;
    QCOMPARE(LeftoverWindows(), QString());
}

void TestAbout::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // The version is the project's, from CMakeLists.txt.
    QTest::newRow("ProductName") << "ProductName"
                                 << "Vortane v" VORTANE_VERSION;
    QTest::newRow("Version") << "Version"
                             << "By the Vortane team";
    QTest::newRow("Copyright") << "Copyright"
                               << QString::fromUtf8("Copyright © 2026 the Vortane team");
    QTest::newRow("Label2") << "Label2"
                            << "All rights reserved.";
    QTest::newRow("Comments") << "Comments"
                              << "Vortane protects a file by encryption, with a key taken from "
                                 "the timing of your typing.";
    QTest::newRow("Label1") << "Label1"
                            << "E-mail : vortane@example.org";
    QTest::newRow("Label3") << "Label3"
                            << "Web   : https://vortane.example.org";
}

void TestAbout::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    TAboutBox box;
    auto* label = box.findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QVERIFY(label->font().bold());
    // Nothing is cut off: a one-line label is as wide as its text.
    if (!label->wordWrap())
        QVERIFY(label->width() >= label->sizeHint().width());
}

void TestAbout::boxSettings() {
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QString("About Vortane "));
    QCOMPARE(box.size(), QSize(298, 312));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QVERIFY(OnlyCloseButton(&box));
    QVERIFY(box.OKButton->isDefault());
    QCOMPARE(box.OKButton->text(), QString("&OK"));
    QCOMPARE(box.OKButton->geometry(), QRect(111, 268, 75, 25));
    QCOMPARE(box.Panel1->geometry(), QRect(8, 8, 281, 161));
    QCOMPARE(box.Panel2->geometry(), QRect(8, 184, 281, 65));
    QCOMPARE(box.ProgramIcon->geometry(), QRect(8, 8, 65, 57));
    QVERIFY(box.ProgramIcon->hasScaledContents());
    QCOMPARE(box.ProgramIcon->pixmap().size(), QSize(100, 93));
    QVERIFY(!box.windowIcon().isNull());
    QVERIFY(box.windowIcon().cacheKey() != Form1->windowIcon().cacheKey());
    QVERIFY(box.Comments->wordWrap());
}

void TestAbout::freshBoxEachTime() {
    Form1->Edit1->setText("/keep/this");
    QList<QWidget*> boxes;
    bool focusOnOk = false;
    QList<int> offCentre;
    ModalDriver driver;
    auto close = [&](QWidget* w) {
        QVERIFY(qobject_cast<TAboutBox*>(w));
        boxes << w;
        focusOnOk = QApplication::focusWidget() == static_cast<TAboutBox*>(w)->OKButton;
        offCentre << DistanceFromScreenCentre(w);
        QTest::keyClick(w, Qt::Key_Return);
    };
    driver.then(close).then(close);
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(Form1->Edit1->text(), QString("/keep/this"));
        QTRY_COMPARE(QApplication::focusWidget(), Form1->Edit1);
        QCOMPARE(Form1->Edit1->selectedText(), QString("/keep/this"));
        QCOMPARE(QApplication::topLevelWidgets(), QWidgetList{Form1}); // the box is gone
    }
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(focusOnOk);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(offCentre.size(), 2); // each box centred on the screen
    QVERIFY2(offCentre[0] <= 2 && offCentre[1] <= 2, qPrintable(QString::number(offCentre[0])));
}

void TestAbout::keysAndCloseBox_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("OK clicked") << 0;
    QTest::newRow("Alt+O") << 1;
    QTest::newRow("close box") << 2;
}

void TestAbout::keysAndCloseBox() {
    QFETCH(int, how);
    bool openAfterEsc = false;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* box = qobject_cast<TAboutBox*>(w);
        QVERIFY(box);
        QTest::keyClick(box, Qt::Key_Escape);
        QTest::keyClick(box->OKButton, Qt::Key_Escape);
        QTest::qWait(20);
        openAfterEsc = box->isVisible();
        if (how == 0)
            QTest::mouseClick(box->OKButton, Qt::LeftButton);
        else if (how == 1)
            QTest::keyClick(box->windowHandle(), Qt::Key_O, Qt::AltModifier);
        else
            box->close();
    });
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(openAfterEsc);
}

void TestAbout::windowsBelongToTheMainForm_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("About box") << "about";
    QTest::newRow("key dialog") << "key";
    QTest::newRow("message box") << "message";
}

void TestAbout::windowsBelongToTheMainForm() {
    QFETCH(QString, window);
    // The main form as the program makes it: the application's first form,
    // which stays for the rest of the run.
    static TForm1* mainForm = nullptr;
    if (!mainForm)
        platform::Application::instance()->createForm(mainForm);
    QCOMPARE(platform::DialogOwner(), static_cast<QWidget*>(mainForm));
    mainForm->show();
    QVERIFY(QTest::qWaitForWindowActive(mainForm));

    QWindow* owner = nullptr;
    int offCentre = -1;
    QList<QWindow*> activated;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        owner = w->windowHandle()->transientParent();
        offCentre = DistanceFromScreenCentre(w);
        QTRY_COMPARE(QGuiApplication::focusWindow(), w->windowHandle());
        // A click on the main window: GNOME on Wayland makes it the active
        // window although the dialog blocks it. The dialog takes it back, so
        // that the keys go to the dialog.
        QObject watch; // the watching ends with this step
        connect(qApp, &QGuiApplication::focusWindowChanged, &watch,
                [&](QWindow* focus) { activated << focus; });
        mainForm->windowHandle()->requestActivate();
        QTRY_VERIFY(activated.contains(mainForm->windowHandle()));
        QTRY_COMPARE(QGuiApplication::focusWindow(), w->windowHandle());
        if (auto* key = qobject_cast<TPasswordDlg1*>(w))
            AnswerPassword("x", 7)(key);
        else
            QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    });
    if (window == "about")
        mainForm->Button3Click();
    else if (window == "key")
        ShowPasswordDlg();
    else
        platform::MessageBox("Saved", "Information", platform::MessageIcon::Information);
    mainForm->hide();
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(owner);
    QCOMPARE(owner, mainForm->windowHandle());
    if (window == "key")
        QCOMPARE(int(TypeTicks), 7);
    // Belonging to the main window does not move a window off the middle
    // of the screen.
    QVERIFY2(offCentre >= 0 && offCentre <= 2, qPrintable(QString::number(offCentre)));
}

VORTANE_TEST_MAIN(TestAbout)
#include "tst_about.moc"
