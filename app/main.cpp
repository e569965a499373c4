#include "about/aboutbox.h"
#include "app/commandline.h"
#include "app/form1.h"
#include "keytime/passworddlg1.h"
#include "platform/application.h"
#include "platform/runsettings.h"
#include "platform/translations.h"
#include "platform/untypedfile.h"
#include "protect/findkey.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

QStringList Arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// The command-line modes: they need no display.
int RunWithoutWindow(const CommandLine& cmd, char* program) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (cmd.mode) {
    case CommandLine::Mode::Help:
        out << UsageText();
        return 0;
    case CommandLine::Mode::Version:
        out << VersionText();
        return 0;
    case CommandLine::Mode::Usage:
        err << "vortane: " << cmd.error << "\n"
            << SynopsisText() << "Try 'vortane --help' for more.\n";
        return 2;
    default:
        break;
    }
    int argc = 1;
    QCoreApplication app(argc, &program);
    // A signal that ends the program removes the unfinished copy.
    platform::InstallUnfinishedFileCleanup(true);
    if (cmd.mode == CommandLine::Mode::Key)
        return RunKey(cmd, err, ::isatty(STDERR_FILENO));
    return RunFindKey(cmd.file, out, err);
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit must end a write with "Disk full", not kill the
    // program halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cmd = ParseCommandLine(Arguments(argc, argv));
    if (cmd.mode != CommandLine::Mode::Window)
        return RunWithoutWindow(cmd, argv[0]);

    // Qt sees no arguments: the command line is the program's own.
    int qtArgc = 1;
    platform::Application app(qtArgc, argv);
    platform::KeepSettingsForThisRun();
    platform::InstallQtTranslations();
    platform::InstallUnfinishedFileCleanup(false);
    app.handleTerminationSignals();
    // Lets the desktop match the window with the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.vortane"));
    app.createForm(Form1);
    app.createForm(AboutBox);
    app.createForm(PasswordDlg1);
    if (!cmd.file.isEmpty())
        Form1->Edit1->setText(cmd.file);
    return app.run();
}
