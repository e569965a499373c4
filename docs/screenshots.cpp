// Saves a picture of each of the program's windows, for the README:
//   vortane-screenshots OUTPUT_FOLDER
// Run it with QT_QPA_PLATFORM=offscreen to need no display.

#include "aboutbox.h"
#include "application.h"
#include "backgroundtask.h"
#include "form1.h"
#include "passworddlg1.h"

#include <QDir>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTest>

namespace {

bool Save(QWidget* window, const QString& file) {
    window->show();
    QTest::qWait(100);
    const bool ok = window->grab().save(file);
    window->hide();
    if (!ok)
        qWarning("could not write %s", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    platform::Application app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    app.createForm(Form1);
    Form1->Edit1->setText(QStringLiteral("/home/ada/Documents/letter.odt"));
    TPasswordDlg1 password;
    password.Password->setText(QStringLiteral("correct horse"));
    TAboutBox about;
    // The progress window as a long copy shows it.
    const auto progressWindow =
        platform::CreateProgressWindow(QStringLiteral("Encrypting holidays-2026.mkv"));
    QProgressDialog& progress = *progressWindow;
    progress.setValue(420);

    const bool ok = Save(Form1, out + QStringLiteral("/main-window.png")) &&
                    Save(&password, out + QStringLiteral("/key-dialog.png")) &&
                    Save(&about, out + QStringLiteral("/about-box.png")) &&
                    Save(&progress, out + QStringLiteral("/progress-window.png"));
    return ok ? 0 : 1;
}
