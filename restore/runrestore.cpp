#include "runrestore.h"

#include "application.h"
#include "filedialog.h"
#include "restorewindow.h"
#include "runsettings.h"
#include "translations.h"
#include "untypedfile.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace {

RestoreWindow* g_restoreWindow = nullptr;

} // namespace

int RunRestoreWindow(const QByteArray& file) {
    // Qt sees no arguments: the command line is the program's own.
    static char program[] = "vortane";
    char* argv[] = {program, nullptr};
    int argc = 1;
    platform::Application app(argc, argv);
    platform::KeepSettingsForThisRun();
    platform::InstallQtTranslations();
    platform::InstallUnfinishedFileCleanup();
    app.handleTerminationSignals();
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.vortane-restore"));
    app.createForm(g_restoreWindow);
    QByteArray chosen = file;
    if (chosen.isEmpty()) {
        platform::FileDialog open(platform::FileDialog::Kind::Open, nullptr);
        if (!open.execute())
            return 0;
        chosen = QFile::encodeName(open.fileName());
    }
    g_restoreWindow->setFile(chosen);
    return app.run();
}
