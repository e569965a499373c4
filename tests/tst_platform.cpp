#include "application.h"
#include "backgroundtask.h"
#include "dialog.h"
#include "exceptions.h"
#include "filedialog.h"
#include "fileutil.h"
#include "messagebox.h"
#include "modaldriver.h"
#include "testmain.h"

#include <QAccessible>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::EInOutError;
using namespace std::chrono_literals;

namespace {

// Set in a process that a test started to run one of its cases there.
bool InOwnProcess() {
    return qEnvironmentVariableIsSet("VORTANE_OWN_PROCESS");
}

// Runs `testCase` ("function" or "function:row") in a process of its own,
// with `env` added to the environment, and checks that it passed there.
// For what cannot be undone in a process (the end of every event loop) or
// needs another platform.
void RunInOwnProcess(const QString& testCase, const QMap<QString, QString>& env = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VORTANE_OWN_PROCESS", "1");
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testCase});
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (output.contains("SKIP   :"))
        QSKIP(qPrintable(output));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 output.contains("PASS   : TestPlatform::"),
             qPrintable(output));
}

// What a screen reader reads of a field that it reads run by run: from the
// start, the run at each offset, then on from the run's end. Stops, with
// what it has, at a run that does not hold the offset or does not advance.
QString ReadByRuns(QAccessibleTextInterface* text, QStringList* problems) {
    QString read;
    const int length = text->characterCount();
    for (int offset = 0; offset < length;) {
        int start = -2;
        int end = -2;
        text->attributes(offset, &start, &end);
        if (start > offset || end <= offset || end > length) {
            *problems << QString("the run at %1 is %2..%3 of %4")
                             .arg(offset)
                             .arg(start)
                             .arg(end)
                             .arg(length);
            break;
        }
        read += text->text(start, end).mid(offset - start);
        offset = end;
    }
    return read;
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void applicationTitle_data();
    void applicationTitle();

    void errorHandlerShowsExceptionAndGoesOn_data();
    void errorHandlerShowsExceptionAndGoesOn();
    void messageTextIsNeverMarkup();
    void messageBoxBlocksOtherWindows();
    void fileDialogShowsEveryFile();
    void fileDialogRemembersAndPlaces();
    void saveDialogAsksBeforeReplacing();
    void replaceQuestionShowsNameAsItIs();
    void saveDialogTakesTypedPaths_data();
    void saveDialogTakesTypedPaths();
    void fileDialogsLeaveNoTraces();
    void placedWindowsStayOnTheScreen_data();
    void placedWindowsStayOnTheScreen();
    void progressWindowFitsItsTitle();
    void backgroundWork_data();
    void backgroundWork();
    void inputWaitsWhileWorkRuns_data();
    void inputWaitsWhileWorkRuns();
    void screenReaderReadsWholeText_data();
    void fileDialogsFitSmallScreen_data();
    void fileDialogsFitSmallScreen();
    void screenReaderReadsWholeText();

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void TestPlatform::cleanup() {
    QCOMPARE(LeftoverWindows(), QString());
}

void TestPlatform::applicationTitle_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("upper case with extension") << "C:/TOOLS/TOOL.EXE"
                                               << "Tool";
    QTest::newRow("our program") << "/usr/bin/vortane"
                                 << "vortane";
    QTest::newRow("first letter kept") << "/opt/Vortane"
                                       << "Vortane";
    QTest::newRow("cut at first dot") << "/x/My.Prog.exe"
                                      << "My";
    QTest::newRow("mixed case lowered") << "/x/VorTANE"
                                        << "Vortane";
    QTest::newRow("single letter") << "/x/V.bin"
                                   << "V";
    QTest::newRow("dot in folder only") << "/x.y/prog"
                                        << "prog";
}

void TestPlatform::applicationTitle() {
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(platform::ApplicationTitle(program), title);
}

void TestPlatform::errorHandlerShowsExceptionAndGoesOn_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown"); // empty: no box at all
    QTest::newRow("I/O error") << 0 << "File not found.";
    QTest::newRow("program's own error") << 1 << "Source and destination are the same file.";
    QTest::newRow("standard exception") << 2 << "std::bad_alloc.";
    QTest::newRow("cancel shows nothing") << 3 << "";
}

void TestPlatform::errorHandlerShowsExceptionAndGoesOn() {
    QFETCH(int, kind);
    QFETCH(QString, shown);
    QWidget window;
    QPushButton button("Go", &window);
    int clicks = 0;
    // As every handler of the program does: the error is caught at the
    // handler's own edge, never inside Qt.
    connect(&button, &QPushButton::clicked, [&] {
        platform::CatchAtEdge([&] {
            ++clicks;
            if (kind == 0)
                throw EInOutError(2);
            if (kind == 1)
                throw platform::Exception("Source and destination are the same file");
            if (kind == 2)
                throw std::bad_alloc();
            throw platform::EAbort();
        });
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    SeenMessage seen;
    ModalDriver driver;
    if (!shown.isEmpty())
        driver.then(AnswerMessage(&seen)).then(AnswerMessage(&seen));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton); // the event loop went on
    QTest::qWait(50);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(clicks, 2);
    QCOMPARE(seen.count, shown.isEmpty() ? 0 : 2);
    if (!shown.isEmpty()) {
        QCOMPARE(seen.text, shown);
        QCOMPARE(seen.caption, platform::Application::instance()->title());
        QCOMPARE(seen.icon, QMessageBox::Critical);
    }
}

void TestPlatform::messageTextIsNeverMarkup() {
    const QString name = "<b>bold<i> & co.bin";
    SeenMessage seen;
    QString rendered;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* label = w->findChild<QLabel*>("qt_msgbox_label");
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        AnswerMessage (&seen)(w);
    });
    platform::MessageBox(name + " encrypted.", "Information", platform::MessageIcon::Information);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(seen.text, name + " encrypted.");
}

void TestPlatform::messageBoxBlocksOtherWindows() {
    QWidget window;
    QPushButton button("Count", &window);
    int clicks = 0;
    connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Clicks go through the window system, as a user's do.
    const QPoint centre = button.mapTo(&window, button.rect().center());
    auto click = [&] { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre); };
    SeenMessage seen;
    ModalDriver driver;
    driver.then([&](QWidget* box) {
        // While the box is up, a click on the other window does nothing.
        click();
        AnswerMessage (&seen)(box);
    });
    platform::MessageBox("Saved", "Information", platform::MessageIcon::Information);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(clicks, 0);
    QCOMPARE(seen.text, QString("Saved"));
    QCOMPARE(seen.caption, QString("Information"));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    click();
    QCOMPARE(clicks, 1);
}

void TestPlatform::fileDialogShowsEveryFile() {
    QDir(m_dir.path()).mkpath("listing");
    const QString dir = path("listing");
    QVERIFY(WriteFile(dir + "/README", "no dot"));
    QVERIFY(WriteFile(dir + "/notes.txt", "dot"));

    QWidget owner;
    platform::FileDialog open(platform::FileDialog::Kind::Open, &owner);
    open.setFileName(dir + "/notes.txt");
    QStringList listed;
    QString filterShown;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        filterShown = dialog->findChild<QComboBox*>("fileTypeCombo")->currentText();
        auto* view = dialog->findChild<QListView*>("listView");
        QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) >= 2);
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
        CancelFileDialog()(w);
    });
    QVERIFY(!open.execute());
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(filterShown, QString("All files (*.*)"));
    QVERIFY2(listed.contains("README"), qPrintable(listed.join(',')));
    QVERIFY(listed.contains("notes.txt"));
}

void TestPlatform::fileDialogRemembersAndPlaces() {
    QDir(m_dir.path()).mkpath("remember");
    const QString dir = path("remember");
    QVERIFY(WriteFile(dir + "/first.bin", "1"));

    QWidget owner;
    platform::FileDialog open(platform::FileDialog::Kind::Open, &owner);
    QPoint placed;
    QSize size;
    QString offered;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        placed = w->frameGeometry().topLeft();
        size = w->frameGeometry().size();
        AnswerFileDialog(dir + "/first.bin")(w);
    });
    driver.then([&](QWidget* w) {
        offered = w->findChild<QLineEdit*>("fileNameEdit")->text();
        const QString shownDir = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
        QCOMPARE(shownDir, QDir(dir).absolutePath());
        CancelFileDialog()(w);
    });
    // The open dialog takes a name that does not exist.
    driver.then(AnswerFileDialog(dir + "/not-yet.bin"));

    QVERIFY(open.execute());
    QCOMPARE(open.fileName(), dir + "/first.bin");
    QVERIFY(!open.execute());
    QCOMPARE(open.fileName(), dir + "/first.bin"); // Cancel keeps the path
    QCOMPARE(offered, QString("first.bin"));
    QVERIFY(open.execute());
    QCOMPARE(open.fileName(), dir + "/not-yet.bin");
    QCOMPARE(driver.problems().join("; "), QString());

    const QRect screen = owner.screen()->geometry();
    QCOMPARE(placed.x(), screen.x() + (screen.width() - size.width()) / 2);
    QCOMPARE(placed.y(), screen.y() + (screen.height() - size.height()) / 3);
}

void TestPlatform::saveDialogAsksBeforeReplacing() {
    QVERIFY(WriteFile(path("keep.bin"), "precious"));
    QWidget owner;
    platform::FileDialog save(platform::FileDialog::Kind::Save, &owner);
    SeenMessage asked;
    ModalDriver driver;
    driver.then(AnswerFileDialogOrCancel(path("keep.bin")))
        .then(AnswerMessage(&asked, QMessageBox::No)) // No: back in the dialog
        .then(AnswerFileDialog(path("keep.bin")))
        .then(AnswerMessage(&asked, QMessageBox::Yes));
    QVERIFY(!save.execute());
    QVERIFY(save.fileName().isEmpty());
    QCOMPARE(ReadFile(path("keep.bin")), QByteArray("precious"));
    QVERIFY(save.execute());
    QCOMPARE(save.fileName(), path("keep.bin"));
    QCOMPARE(asked.count, 2);
    QVERIFY2(asked.text.contains("keep.bin"), qPrintable(asked.text));
    QCOMPARE(driver.problems().join("; "), QString());
}

void TestPlatform::saveDialogTakesTypedPaths_data() {
    QTest::addColumn<QString>("folder"); // below the test's folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("start"); // the dialog opens in "", "parent" or "folder"
    QTest::addColumn<bool>("bare");     // only the name is typed, not the path
    QTest::newRow("one-letter folder, dialog in its parent")
        << "q"
        << "old.bin" << true << "parent" << false;
    QTest::newRow("one-letter folder, dialog in it") << "q"
                                                     << "old.bin" << true << "folder" << false;
    QTest::newRow("one-letter folders, dialog elsewhere") << "t/u"
                                                          << "old.bin" << true << "" << false;
    QTest::newRow("new file in a one-letter folder") << "r"
                                                     << "new.bin" << false << "parent" << false;
    QTest::newRow("one-letter name in a one-letter folder") << "s"
                                                            << "o" << true << "parent" << false;
    QTest::newRow("two-letter folder") << "qq"
                                       << "old.bin" << true << "parent" << false;
    QTest::newRow("bare name") << "q"
                               << "old.bin" << true << "folder" << true;
}

void TestPlatform::saveDialogTakesTypedPaths() {
    // Typed key by key, as a user does: every path naming a file in an
    // existing folder is taken, asking first when the file exists.
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(QString, start);
    QFETCH(bool, bare);
    QVERIFY(QDir(m_dir.path()).mkpath(folder));
    const QString target = path(folder + "/" + name);
    if (exists)
        QVERIFY(WriteFile(target, "old"));
    QWidget owner;
    platform::FileDialog save(platform::FileDialog::Kind::Save, &owner);
    if (start == "parent")
        save.setFileName(path("elsewhere.bin"));
    else if (start == "folder")
        save.setFileName(path(folder + "/elsewhere.bin"));
    bool saveEnabled = false;
    SeenMessage asked;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, bare ? name : target); // one key event a character
        QCOMPARE(edit->text(), bare ? name : target);
        saveEnabled =
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->isEnabled();
        QTest::keyClick(edit, Qt::Key_Return);
        // Still open without a question: the name was refused.
        if (dialog->isVisible() && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            CancelFileDialog()(w);
    });
    if (exists)
        driver.then(AnswerMessage(&asked, QMessageBox::Yes));
    const bool accepted = save.execute();
    QVERIFY(saveEnabled);
    QVERIFY(accepted);
    QCOMPARE(save.fileName(), target);
    QCOMPARE(asked.count, exists ? 1 : 0);
    QCOMPARE(driver.problems().join("; "), QString());
}

// Everything below `root`, one path a line; empty when there is nothing.
static QString Contents(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found.join(QLatin1Char('\n'));
}

void TestPlatform::fileDialogsLeaveNoTraces() {
    // The dialog tests again, in a process of their own with an empty home
    // and runtime folder: afterwards both are still empty.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_STATE_HOME", home.filePath(".local/state"));
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"fileDialogShowsEveryFile", "fileDialogRemembersAndPlaces",
                 "saveDialogAsksBeforeReplacing"});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(output.contains("Totals: 5 passed, 0 failed"), qPrintable(output));
    QCOMPARE(Contents(home.path()), QString());
    QCOMPARE(Contents(runtime.path()), QString());
}

void TestPlatform::replaceQuestionShowsNameAsItIs() {
    const QString name = "<b>bold<i> & co.bin";
    QVERIFY(WriteFile(path(name), "old"));
    QWidget owner;
    platform::FileDialog save(platform::FileDialog::Kind::Save, &owner);
    SeenMessage asked;
    Qt::TextFormat format = Qt::AutoText;
    ModalDriver driver;
    driver.then(AnswerFileDialog(path(name))).then([&](QWidget* w) {
        if (auto* label = w->findChild<QLabel*>("qt_msgbox_label"))
            format = label->textFormat();
        AnswerMessage(&asked, QMessageBox::Yes)(w);
    });
    QVERIFY(save.execute());
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(save.fileName(), path(name));
    QCOMPARE(asked.count, 1);
    QCOMPARE(format, Qt::PlainText);
    QVERIFY2(asked.text.startsWith(name + " already exists."), qPrintable(asked.text));
}

void TestPlatform::placedWindowsStayOnTheScreen_data() {
    QTest::addColumn<QSize>("size");   // as a share of the screen's, in percent
    QTest::addColumn<int>("divisor");  // 2: centred, 3: a third above
    QTest::addColumn<bool>("centred"); // it fits: placed as asked
    QTest::newRow("fits, centred") << QSize(50, 40) << 2 << true;
    QTest::newRow("fits, a third above") << QSize(50, 40) << 3 << true;
    // A save dialog at scale 2 on a small screen is taller than the screen.
    QTest::newRow("taller than the screen") << QSize(70, 120) << 3 << false;
    QTest::newRow("wider and taller") << QSize(130, 120) << 2 << false;
}

void TestPlatform::placedWindowsStayOnTheScreen() {
    QFETCH(QSize, size);
    QFETCH(int, divisor);
    QFETCH(bool, centred);
    QDialog window;
    const QRect area = window.screen()->availableGeometry();
    const QRect screen = window.screen()->geometry();
    window.resize(screen.width() * size.width() / 100, screen.height() * size.height() / 100);
    new platform::ScreenPlacer(&window, divisor);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    window.hide();
    if (centred) {
        QCOMPARE(frame.x(), screen.x() + (screen.width() - frame.width()) / 2);
        QCOMPARE(frame.y(), screen.y() + (screen.height() - frame.height()) / divisor);
    } else {
        // Its title bar and left edge can be reached.
        QVERIFY2(area.contains(frame.topLeft()), qPrintable(QString("%1,%2 outside %3x%4")
                                                                .arg(frame.x())
                                                                .arg(frame.y())
                                                                .arg(area.width())
                                                                .arg(area.height())));
    }
}

void TestPlatform::progressWindowFitsItsTitle() {
    const auto window = platform::CreateProgressWindow("Encrypting a.bin");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Room for the title in a bold title-bar font, centred between an icon
    // and three buttons of 24 pixels on either side.
    QFont bold = window->font();
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 2 * 3 * 24;
    QVERIFY2(window->width() >= needed,
             qPrintable(QString("%1 < %2").arg(window->width()).arg(needed)));
}

void TestPlatform::backgroundWork_data() {
    QTest::addColumn<QString>("end"); // what ends the work
    QTest::newRow("its own end") << "itself";
    // Enter is the key that has just closed the key dialog: a second press
    // reaches the progress window, and the work must go on to its end.
    QTest::newRow("Return, then its own end") << "Return";
    QTest::newRow("keypad Enter, then its own end") << "Enter";
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("Esc") << "Esc";
    // Esc is the window's shortcut only while it is the active window; a
    // key that reaches it otherwise (the window system has not made it
    // active yet) closes it as a dialog, and must cancel as well.
    QTest::newRow("Esc, window not yet active") << "Esc, not active";
    QTest::newRow("close box") << "close";
    // Each in a process of its own: nothing can undo them.
    QTest::newRow("request to end the program") << "terminate";
    QTest::newRow("every event loop ended") << "exit";
}

void TestPlatform::backgroundWork() {
    // Work that counts its steps of 8 MiB (a total beyond 2 GiB), 5 ms
    // each: 400 when it ends by itself, else at most 2000, which bounds a
    // stop that does not work to ten seconds. Once it sees the cancel it
    // takes another 300 ms to end, as releasing a large unfinished file does.
    // Work that ends by itself waits before its last step until the test has
    // acted on the window, and after it until the bar has shown its end
    // (each wait at most ten seconds), however busy the machine.
    QFETCH(QString, end);
    const bool ownProcess = end == "terminate" || end == "exit";
    if (ownProcess && !InOwnProcess()) {
        RunInOwnProcess(QStringLiteral("backgroundWork:") + QTest::currentDataTag());
        return;
    }
    const bool endsItself = end == "itself" || end == "Return" || end == "Enter";
    const int steps = endsItself ? 400 : 2000;
    const std::int64_t stepSize = std::int64_t(8) << 20;
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> acted{false};   // the test has acted on the window
    std::atomic<bool> barFull{false}; // the bar has shown its maximum
    const auto waitFor = [](const std::atomic<bool>& event) {
        for (int i = 0; i < 1000 && !event; ++i)
            std::this_thread::sleep_for(10ms);
    };
    auto work = [&](platform::TaskProgress& progress) {
        for (int step = 0; step < steps; ++step) {
            if (step == steps - 1)
                waitFor(acted);
            if (progress.cancelled) {
                sawCancel = true;
                ending = true;
                std::this_thread::sleep_for(300ms);
                ending = false;
                throw platform::EAbort();
            }
            progress.done.fetch_add(stepSize);
            std::this_thread::sleep_for(5ms);
        }
        waitFor(barFull);
    };
    // While cancelled work ends, the windows go on: timers fire, and the
    // progress window is already gone.
    int ticksWhileEnding = 0;
    bool windowWhileEnding = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<QProgressDialog*>(w);
            if (window && window->isVisible() && window->value() == window->maximum())
                barFull = true;
        }
        if (!ending)
            return;
        ++ticksWhileEnding;
        for (QWidget* w : QApplication::topLevelWidgets())
            windowWhileEnding =
                windowWhileEnding || (qobject_cast<QProgressDialog*>(w) && w->isVisible());
    });
    ticker.start(10);

    bool modal = false;
    bool advanced = false;
    ModalDriver driver;
    driver.then(WatchProgress([&](QProgressDialog* window) {
        const auto done = qScopeGuard([&] { acted = true; });
        advanced = true; // the bar follows the work
        modal = window->isModal();
        QCOMPARE(window->windowTitle(), QString("Encrypting"));
        QCOMPARE(window->maximum(), 1000);
        if (end == "Return" || end == "Enter") {
            // As a real key does: to the window's focus, its only button.
            QTRY_VERIFY(window->focusWidget());
            QCOMPARE(window->focusWidget(), window->findChild<QPushButton*>());
            if (end == "Return")
                QTest::keyClick(window->focusWidget(), Qt::Key_Return);
            else
                QTest::keyClick(window->focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        } else if (end == "button")
            QTest::mouseClick(window->findChild<QPushButton*>(), Qt::LeftButton);
        else if (end == "Esc")
            QTest::keyClick(window, Qt::Key_Escape);
        else if (end == "Esc, not active") {
            // The window's shortcuts are those of the active window only.
            for (auto* shortcut : window->findChildren<QShortcut*>())
                shortcut->setEnabled(false);
            QTest::keyClick(window, Qt::Key_Escape);
        } else if (end == "close")
            window->close();
        else if (end == "terminate")
            platform::Application::instance()->requestTermination();
        else if (end == "exit")
            QCoreApplication::exit(0);
    }));
    bool aborted = false;
    try {
        platform::RunInBackground("Encrypting a file", steps * stepSize, work);
    } catch (const platform::EAbort&) {
        aborted = true;
    }
    ticker.stop();
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(modal);
    QVERIFY(advanced);
    QCOMPARE(aborted, !endsItself);
    // Stopped by the cancel, not by running out of steps.
    QCOMPARE(sawCancel.load(), !endsItself);
    QVERIFY(!platform::BackgroundTaskRunning());
    // The bar reached its end with the work.
    if (endsItself)
        QVERIFY(barFull);
    if (end == "button" || end.startsWith("Esc") || end == "close") {
        QVERIFY(ticksWhileEnding > 0);
        QVERIFY(!windowWhileEnding);
    }
}

void TestPlatform::inputWaitsWhileWorkRuns_data() {
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("first half second") << false;
    QTest::newRow("after Cancel") << true;
}

void TestPlatform::inputWaitsWhileWorkRuns() {
    // Keys typed while work runs, in its first half second before any
    // progress window, or after Cancel while it ends, wait as they would for
    // a short command and come afterwards: no other command can start. Real
    // keys reach a program through its window system's queue, which the
    // offscreen platform lacks: this runs on a private X server, and xdotool
    // types the keys through it.
    QFETCH(bool, cancelled);
    if (!InOwnProcess()) {
        const QString xcb = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqxcb.so";
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty() || !QFileInfo::exists(xcb))
            QSKIP("needs Xvfb, xdotool and Qt's xcb platform (scripts/deps test installs them)");
        QProcess xvfb;
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted());
        while (!xvfb.canReadLine() && xvfb.waitForReadyRead(15000)) {
        }
        const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
        QVERIFY2(display.size() > 1,
                 qPrintable(QString::fromLocal8Bit(xvfb.readAllStandardError())));
        // Under the leak checker: Qt's X11 platform keeps objects of its own
        // to the end (libdbus's buffers, and on Qt 6.8 its desktop services),
        // which the checker would report. This process looks at input only;
        // the rows of backgroundWork check the same code for leaks.
        const QString asan = QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"));
        RunInOwnProcess(QStringLiteral("inputWaitsWhileWorkRuns:") + QTest::currentDataTag(),
                        {{"DISPLAY", display},
                         {"QT_QPA_PLATFORM", "xcb"},
                         {"ASAN_OPTIONS", asan + ":detect_leaks=0"}});
        xvfb.terminate();
        QVERIFY(xvfb.waitForFinished());
        return;
    }

    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    std::atomic<bool> typedWhileRunning{false};
    connect(&edit, &QLineEdit::textEdited, [&] {
        if (platform::BackgroundTaskRunning())
            typedWhileRunning = true;
    });
    const QString window = QString::number(edit.winId());
    auto type = [window](const QString& text) {
        return QProcess::execute("xdotool", {"type", "--window", window, text}) == 0;
    };
    // Outside any work a key comes at once: the keys do reach the field.
    QVERIFY(type("a"));
    QTRY_COMPARE(edit.text(), QString("a"));

    bool typed = false;
    // Types a key, and gives it time to arrive.
    auto typeWhileRunning = [&] {
        typed = type("b");
        for (int i = 0; i < 20 && !typedWhileRunning; ++i)
            std::this_thread::sleep_for(10ms);
    };
    ModalDriver driver;
    if (cancelled)
        driver.then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    else // xdotool has time to type, however busy the machine
        platform::SetProgressWindowDelay(20s);
    bool aborted = false;
    try {
        platform::RunInBackground("Encrypting a file", 0, [&](platform::TaskProgress& progress) {
            if (!cancelled)
                return typeWhileRunning(); // well within the first half second
            for (int i = 0; i < 1000 && !progress.cancelled; ++i)
                std::this_thread::sleep_for(10ms);
            typeWhileRunning();
            throw platform::EAbort();
        });
    } catch (const platform::EAbort&) {
        aborted = true;
    }
    QCOMPARE(aborted, cancelled);
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY(typed);
    QVERIFY(!typedWhileRunning);
    // The key comes now, with no other event to bring it.
    QTRY_COMPARE(edit.text(), QString("ab"));
}

void TestPlatform::screenReaderReadsWholeText_data() {
    QTest::addColumn<bool>("saveDialog"); // the save dialog's name field, or a field of ours
    QTest::addColumn<QString>("text");
    QTest::newRow("a path") << false << "/home/u/letter to the bank.txt";
    QTest::newRow("one character") << false << "x";
    QTest::newRow("empty") << false << "";
    QTest::newRow("save dialog's name") << true << "letter to the bank.txt";
}

void TestPlatform::screenReaderReadsWholeText() {
    QFETCH(bool, saveDialog);
    QFETCH(QString, text);
    QString read;
    QStringList problems;
    auto readField = [&](QLineEdit* field) {
        field->setText(text);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
        QVERIFY(iface && iface->textInterface());
        QCOMPARE(iface->textInterface()->characterCount(), int(text.size()));
        read = ReadByRuns(iface->textInterface(), &problems);
        // Every offset of the text, its end included, is in one run that
        // covers the text.
        for (int offset = 0; offset <= text.size(); ++offset) {
            int start = -2;
            int end = -2;
            iface->textInterface()->attributes(offset, &start, &end);
            if (start != 0 || end != text.size())
                problems << QString("run at %1: %2..%3").arg(offset).arg(start).arg(end);
        }
    };
    if (saveDialog) {
        QWidget owner;
        platform::FileDialog save(platform::FileDialog::Kind::Save, &owner);
        save.setFileName(path("old.bin"));
        ModalDriver driver;
        driver.then([&](QWidget* w) {
            auto* field = w->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(field);
            readField(field);
            CancelFileDialog()(w);
        });
        QVERIFY(!save.execute());
        QCOMPARE(driver.problems().join("; "), QString());
    } else {
        QLineEdit field;
        readField(&field);
    }
    QCOMPARE(problems.join("; "), QString());
    QCOMPARE(read, text);
}

void TestPlatform::fileDialogsFitSmallScreen_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("Open") << false;
    QTest::newRow("Save As") << true;
}

void TestPlatform::fileDialogsFitSmallScreen() {
    // A laptop's 1366x768 screen at scale 2 leaves 683x384 to windows: the
    // dialog fits it, its buttons and its file type list included.
    QFETCH(bool, save);
    if (!InOwnProcess()) {
        const QString config = path("small-screen.json");
        QVERIFY(WriteFile(config, R"({"screens": [{"name": "laptop", "x": 0, "y": 0,
            "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96}]})"));
        RunInOwnProcess(
            QStringLiteral("fileDialogsFitSmallScreen:") + QTest::currentDataTag(),
            {{"QT_QPA_PLATFORM", "offscreen:configfile=" + config}, {"QT_SCALE_FACTOR", "2"}});
        return;
    }
    QWidget owner;
    QCOMPARE(owner.screen()->geometry().size(), QSize(683, 384));
    platform::FileDialog dialog(
        save ? platform::FileDialog::Kind::Save : platform::FileDialog::Kind::Open, &owner);
    dialog.setFileName(path("letter.txt"));
    QRect screen;
    QRect frame;
    QStringList outside;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        screen = w->screen()->availableGeometry();
        frame = w->frameGeometry();
        const QList<QWidget*> parts{w->findChild<QComboBox*>("fileTypeCombo"),
                                    w->findChild<QLineEdit*>("fileNameEdit"),
                                    w->findChild<QDialogButtonBox*>("buttonBox")};
        for (QWidget* part : parts) {
            QVERIFY(part);
            const QRect r(part->mapToGlobal(QPoint(0, 0)), part->size());
            if (!screen.contains(r) || !part->isVisible() || r.height() < 10)
                outside << QString("%1 at %2,%3 %4x%5")
                               .arg(part->objectName())
                               .arg(r.x())
                               .arg(r.y())
                               .arg(r.width())
                               .arg(r.height());
        }
        CancelFileDialog()(w);
    });
    QVERIFY(!dialog.execute());
    QCOMPARE(driver.problems().join("; "), QString());
    QVERIFY2(screen.contains(frame), qPrintable(QString("%1x%2 at %3,%4 on %5x%6")
                                                    .arg(frame.width())
                                                    .arg(frame.height())
                                                    .arg(frame.x())
                                                    .arg(frame.y())
                                                    .arg(screen.width())
                                                    .arg(screen.height())));
    QCOMPARE(outside.join("; "), QString());
}

VORTANE_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
