#include "aboutbox.h"
#include "application.h"
#include "commandline.h"
#include "form1.h"
#include "passworddlg1.h"
#include "runrestore.h"
#include "runsettings.h"
#include "translations.h"
#include "untypedfile.h"

#include <csignal>

namespace {

// The arguments as the bytes they are: a file name is never converted.
QList<QByteArray> Arguments(int argc, char** argv) {
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    return args;
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit must end a write with "Disk full", not kill the
    // program halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cmd = ParseCommandLine(Arguments(argc, argv));
    if (cmd.mode == CommandLine::Mode::Restore)
        return RunRestoreWindow(cmd.file);
    if (cmd.mode != CommandLine::Mode::Window)
        return RunCommandLine(cmd, argv[0]);

    // Qt sees no arguments: the command line is the program's own.
    int qtArgc = 1;
    platform::Application app(qtArgc, argv);
    platform::KeepSettingsForThisRun();
    platform::InstallQtTranslations();
    platform::InstallUnfinishedFileCleanup();
    app.handleTerminationSignals();
    // Lets the desktop match the window with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.vortane"));
    app.createForm(Form1);
    app.createForm(AboutBox);
    app.createForm(PasswordDlg1);
    if (!cmd.file.isEmpty())
        Form1->SetFileName(cmd.file);
    return app.run();
}
