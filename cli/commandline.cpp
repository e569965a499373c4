#include "commandline.h"

#include "exceptions.h"
#include "findkey.h"
#include "protectfile.h"
#include "task.h"
#include "untypedfile.h"
#include "version.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <chrono>
#include <unistd.h>

namespace {

CommandLine UsageError(const QString& error) {
    CommandLine cmd;
    cmd.mode = CommandLine::Mode::Usage;
    cmd.error = error;
    return cmd;
}

bool IsOption(const QString& arg) {
    return arg.size() > 1 && arg.startsWith(QLatin1Char('-'));
}

// Parses a key: a whole number from 0 to 254 in decimal.
bool ParseKey(const QString& text, int& key) {
    if (text.isEmpty() || text.size() > 3)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    key = text.toInt();
    return key <= 254;
}

QString SizeText(std::int64_t bytes) {
    const double mib = double(bytes) / (1024.0 * 1024.0);
    return mib >= 1024 ? QStringLiteral("%1 GiB").arg(mib / 1024, 0, 'f', 1)
                       : QStringLiteral("%1 MiB").arg(mib, 0, 'f', 1);
}

} // namespace

CommandLine ParseCommandLine(const QStringList& args) {
    QStringList plain; // arguments that are not options
    bool force = false, findKey = false, key = false, onlyNames = false;
    for (const QString& arg : args) {
        if (onlyNames || !IsOption(arg)) {
            plain << arg;
        } else if (arg == QLatin1String("--")) {
            onlyNames = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            CommandLine cmd;
            cmd.mode = CommandLine::Mode::Help;
            return cmd;
        } else if (arg == QLatin1String("--version")) {
            CommandLine cmd;
            cmd.mode = CommandLine::Mode::Version;
            return cmd;
        } else if (arg == QLatin1String("--find-key")) {
            findKey = true;
        } else if (arg == QLatin1String("--key")) {
            key = true;
        } else if (arg == QLatin1String("--force")) {
            force = true;
        } else {
            return UsageError(QStringLiteral("unknown option %1").arg(arg));
        }
    }
    CommandLine cmd;
    if (findKey && key)
        return UsageError(QStringLiteral("--find-key and --key do not go together"));
    if (force && !key)
        return UsageError(QStringLiteral("--force goes only with --key"));
    if (findKey) {
        if (plain.size() != 1)
            return UsageError(QStringLiteral("--find-key takes one file"));
        cmd.mode = CommandLine::Mode::FindKey;
        cmd.file = plain.front();
        return cmd;
    }
    if (key) {
        if (plain.size() != 3)
            return UsageError(QStringLiteral("--key takes a key, a source and a destination"));
        cmd.mode = CommandLine::Mode::Key;
        cmd.keyText = plain.at(0);
        cmd.source = plain.at(1);
        cmd.destination = plain.at(2);
        cmd.force = force;
        return cmd;
    }
    if (plain.size() > 1)
        return UsageError(QStringLiteral("only one file can be given"));
    if (!plain.isEmpty())
        cmd.file = QFileInfo(plain.front()).absoluteFilePath();
    return cmd;
}

QString SynopsisText() {
    return QStringLiteral("Usage: vortane [FILE]\n"
                          "       vortane --find-key FILE\n"
                          "       vortane --key N [--force] SOURCE DESTINATION\n"
                          "       vortane --help | --version\n");
}

QString UsageText() {
    return SynopsisText() +
           QStringLiteral(
               "\n"
               "Vortane writes a transformed copy of a file. In the window, the key is\n"
               "how long you take to type a password, in tenths of a second (0 to 254);\n"
               "running Vortane over the copy with the same typing time restores the file.\n"
               "With only 255 keys this keeps a file from a casual look, not from an\n"
               "attacker.\n"
               "\n"
               "  FILE             start the window with FILE in the File Name field\n"
               "  --find-key FILE  try every key on the start of FILE and list the keys\n"
               "                   under which it becomes a known type of file, best first\n"
               "  --key N SOURCE DESTINATION\n"
               "                   write the copy of SOURCE made with key N (0 to 254) to\n"
               "                   DESTINATION, as the window would\n"
               "  --force          with --key: replace DESTINATION if it exists\n"
               "  --               what follows is a file name, even if it starts with -\n"
               "  --help           show this text\n"
               "  --version        show the version\n"
               "\n"
               "Exit status: 0 done; 1 failed (or no key found); 2 bad input, nothing written.\n");
}

QString VersionText() {
    return QStringLiteral("vortane " VORTANE_VERSION "\n");
}

int RunKey(const CommandLine& cmd, QTextStream& err, bool showProgress) {
    auto fail = [&err](int status, const QString& message) {
        err << "vortane: " << message << Qt::endl;
        return status;
    };
    int key = 0;
    if (!ParseKey(cmd.keyText, key))
        return fail(2, QStringLiteral("the key must be a whole number from 0 to 254, not \"%1\".")
                           .arg(cmd.keyText));

    std::unique_ptr<ProtectJob> job;
    try {
        job = std::make_unique<ProtectJob>(cmd.source, cmd.destination);
    } catch (const platform::Exception& e) {
        return fail(2, platform::ErrorMessageText(e.message()));
    }
    // A symlink counts as an existing file even when it leads nowhere yet:
    // the copy would go where it points.
    if ((job->replacesFile() || QFileInfo(cmd.destination).isSymLink()) && !cmd.force)
        return fail(2,
                    QStringLiteral("%1 exists; add --force to replace it.").arg(cmd.destination));

    // The copy runs as a task, as in the window; this thread shows how far
    // it has come.
    platform::Task task([&](platform::TaskProgress& progress) {
        job->run(static_cast<std::uint8_t>(key), &progress);
    });
    const std::int64_t total = job->size();
    while (!task.waitFor(std::chrono::milliseconds(250))) {
        if (showProgress) {
            const std::int64_t done = task.progress().done.load(std::memory_order_relaxed);
            err << "\r" << SizeText(done) << " of " << SizeText(total) << " written" << Qt::flush;
        }
    }
    if (showProgress)
        err << "\r\033[K" << Qt::flush;
    int status = 0;
    QString message;
    try {
        task.end();
    } catch (const platform::Exception& e) {
        status = 1;
        message = platform::ErrorMessageText(e.message());
    }
    return status ? fail(status, message) : 0;
}

int RunCommandLine(const CommandLine& cmd, char* program) {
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
