// How the program meets the desktop: Qt's own translations for the standard
// dialogs and buttons, and what a screen reader is told about the key box.
#include "aboutbox.h"
#include "backgroundtask.h"
#include "filedialog.h"
#include "form1.h"
#include "modaldriver.h"
#include "passworddlg1.h"
#include "testmain.h"
#include "translations.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <memory>

namespace {

// Removes the translator again at the end of a test, also when a check fails.
struct InstalledTranslator {
    explicit InstalledTranslator(const QLocale& locale)
        : translator(platform::InstallQtTranslations(locale)) {}
    ~InstalledTranslator() {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    QTranslator* translator;
};

bool HaveQtTranslation(const QString& language) {
    return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_" +
                             language + ".qm");
}

QString Words(const QAbstractButton* button) {
    return button->text().remove(u'&');
}

// Every text a window shows or tells a screen reader, with the widget's name.
QStringList Texts(QWidget* window) {
    QStringList texts{"title: " + window->windowTitle()};
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        const QString name = w->objectName() + ": ";
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << name + label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << name + button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            texts << name + edit->text() + " | " + edit->placeholderText();
        texts << name + w->toolTip() + " | " + w->accessibleName() + " | " +
                     w->accessibleDescription();
    }
    return texts;
}

QStringList FormTexts() {
    TForm1 form;
    TPasswordDlg1 password;
    TAboutBox about;
    return Texts(&form) + Texts(&password) + Texts(&about);
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void standardButtonsFollowLanguage_data();
    void standardButtonsFollowLanguage();
    void ownTextsStayUnderGerman();
    void keyBoxTellsScreenReaders();
    void screenReaderNames_data();
    void screenReaderNames();
};

void TestDesktop::cleanup() {
    QCOMPARE(LeftoverWindows(), QString());
}

void TestDesktop::standardButtonsFollowLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file"); // the translation it needs, or empty
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("no");
    QTest::addColumn<QString>("save");
    QTest::addColumn<QString>("cancel");

    // The words, without the "&" of the keyboard shortcut (which moves
    // between Qt's releases).
    QTest::newRow("German") << "de_DE"
                            << "de"
                            << "Ja"
                            << "Nein"
                            << "Speichern"
                            << "Abbrechen";
    QTest::newRow("Austrian German, from German") << "de_AT"
                                                  << "de"
                                                  << "Ja"
                                                  << "Nein"
                                                  << "Speichern"
                                                  << "Abbrechen";
    QTest::newRow("French") << "fr_FR"
                            << "fr"
                            << "Oui"
                            << "Non"
                            << "Enregistrer"
                            << "Annuler";
    // No Qt translation for the language: English, and nothing installed.
    QTest::newRow("Swahili") << "sw_KE" << QString() << "Yes"
                             << "No"
                             << "Save"
                             << "Cancel";
    QTest::newRow("C") << "C" << QString() << "Yes"
                       << "No"
                       << "Save"
                       << "Cancel";
}

void TestDesktop::standardButtonsFollowLanguage() {
    QFETCH(QString, locale);
    QFETCH(QString, file);
    QFETCH(QString, yes);
    QFETCH(QString, no);
    QFETCH(QString, save);
    QFETCH(QString, cancel);
    if (!file.isEmpty() && !HaveQtTranslation(file))
        QSKIP(qPrintable("Qt's translation qtbase_" + file + ".qm is not installed in " +
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                         " (Debian: qt6-translations-l10n)"));

    InstalledTranslator installed{QLocale(locale)};
    QCOMPARE(installed.translator != nullptr, !file.isEmpty());

    QMessageBox box(QMessageBox::Question, "Vortane", "Replace?",
                    QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(Words(box.button(QMessageBox::Yes)), yes);
    QCOMPARE(Words(box.button(QMessageBox::No)), no);

    // The program's own save dialog.
    QString saveSeen, cancelSeen;
    ModalDriver driver;
    driver.then([&](QWidget* w) {
        auto* buttons = w->findChild<QDialogButtonBox*>();
        saveSeen = Words(buttons->button(QDialogButtonBox::Save));
        cancelSeen = Words(buttons->button(QDialogButtonBox::Cancel));
        CancelFileDialog()(w);
    });
    platform::FileDialog dialog(platform::FileDialog::Kind::Save, nullptr);
    QVERIFY(!dialog.execute());
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(saveSeen, save);
    QCOMPARE(cancelSeen, cancel);
}

void TestDesktop::ownTextsStayUnderGerman() {
    if (!HaveQtTranslation("de"))
        QSKIP("Qt's German translation qtbase_de.qm is not installed (Debian: "
              "qt6-translations-l10n)");
    const QStringList english = FormTexts();
    QVERIFY(english.contains("Label1: File Name"));
    InstalledTranslator installed{QLocale(QLocale::German, QLocale::Germany)};
    QVERIFY(installed.translator);
    QCOMPARE(FormTexts(), english);
}

void TestDesktop::keyBoxTellsScreenReaders() {
    TPasswordDlg1 dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClicks(dialog.Password, "secret");

    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dialog.Password);
    QVERIFY(field);
    QCOMPARE(field->role(), QAccessible::EditableText);
    QVERIFY(field->state().passwordEdit);
    QCOMPARE(field->text(QAccessible::Name), QString("Enter password:"));
    const QString description = field->text(QAccessible::Description);
    for (const char* part : {"time you take to type", "not the text", "never used", "never saved"})
        QVERIFY2(description.contains(part), qPrintable(description));
    // The typed text itself is never handed out.
    QVERIFY(!field->text(QAccessible::Value).contains("secret"));
    QAccessibleTextInterface* text = field->textInterface();
    QVERIFY(text);
    QVERIFY(!text->text(0, text->characterCount()).contains("secret"));
    dialog.OKBtn->click();
}

void TestDesktop::screenReaderNames_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("widget"); // the object name, or empty: the window
    QTest::addColumn<int>("role");       // QAccessible::Role
    QTest::addColumn<QString>("name");
    // A "filler" or a "frame" inside a window would be read as what it is
    // not: the main window is a window, the About box's panels are panels.
    QTest::newRow("main window") << "main" << QString() << int(QAccessible::Window) << "Vortane";
    QTest::newRow("About picture") << "about"
                                   << "ProgramIcon" << int(QAccessible::Graphic) << "Vortane icon";
    QTest::newRow("About upper panel") << "about"
                                       << "Panel1" << int(QAccessible::Grouping) << "Product";
    QTest::newRow("About lower panel") << "about"
                                       << "Panel2" << int(QAccessible::Grouping) << "Contact";
    QTest::newRow("progress bar") << "progress"
                                  << "bar" << int(QAccessible::ProgressBar)
                                  << "Encrypting a & b.bin";
}

void TestDesktop::screenReaderNames() {
    QFETCH(QString, window);
    QFETCH(QString, widget);
    QFETCH(int, role);
    QFETCH(QString, name);
    TForm1 form;
    TAboutBox about;
    const auto progress = platform::CreateProgressWindow("Encrypting a & b.bin");
    QWidget* top = window == "main"    ? static_cast<QWidget*>(&form)
                   : window == "about" ? static_cast<QWidget*>(&about)
                                       : static_cast<QWidget*>(progress.get());
    QWidget* target = top;
    if (widget == "bar")
        target = progress->findChild<QProgressBar*>();
    else if (!widget.isEmpty())
        target = top->findChild<QWidget*>(widget);
    QVERIFY(target);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(target);
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (widget == "bar") {
        // Labelled by the window's text, which shows "&" as it is.
        const auto labels = iface->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), progress->findChild<QLabel*>());
        QCOMPARE(progress->findChild<QLabel*>()->text(), name);
        progress->setValue(420);
        QCOMPARE(iface->valueInterface()->currentValue().toInt(), 420);
    }
}

VORTANE_TEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
