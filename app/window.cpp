#include "aboutbox.h"
#include "application.h"
#include "form1.h"
#include "passworddlg1.h"
#include "runrestore.h"
#include "runsettings.h"
#include "translations.h"
#include "untypedfile.h"
#include "windowentry.h"

#include <cstdio>
#include <exception>

namespace {

int RunMainWindow(char* program, const char* file) {
    // Qt sees no arguments: the command line is the program's own.
    int qtArgc = 1;
    platform::Application app(qtArgc, &program);
    platform::KeepSettingsForThisRun();
    platform::InstallQtTranslations();
    platform::InstallUnfinishedFileCleanup();
    app.handleTerminationSignals();
    // Lets the desktop match the window with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.vortane"));
    app.createForm(Form1);
    app.createForm(AboutBox);
    app.createForm(PasswordDlg1);
    if (file)
        Form1->SetFileName(QByteArray(file));
    return app.run();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
vortane_run_window(int /*argc*/, char** argv, const WindowRequest* request) {
    try {
        switch (request->window) {
        case WindowKind::Main:
            return RunMainWindow(argv[0], request->file);
        case WindowKind::Restore:
            return RunRestoreWindow(request->file ? QByteArray(request->file) : QByteArray());
        }
        std::fprintf(stderr, "vortane: no such window (%d)\n", int(request->window));
    } catch (const std::exception& e) {
        // The handlers catch their own; this is a failure before the first
        // window was shown.
        std::fprintf(stderr, "vortane: %s\n", e.what());
    }
    return 1;
}
