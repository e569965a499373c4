#include "commandline.h"

#include "errorline.h"
#include "exceptions.h"
#include "findkeycommand.h"
#include "protectfile.h"
#include "shellquote.h"
#include "task.h"
#include "untypedfile.h"
#include "version.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CommandLine UsageError(const QString& error) {
    CommandLine cmd;
    cmd.mode = CommandLine::Mode::Usage;
    cmd.error = error;
    return cmd;
}

// An argument as a message shows it.
QString Shown(const QByteArray& arg) {
    return QString::fromUtf8(ShownName(arg));
}

bool IsOption(const QByteArray& arg) {
    return arg.size() > 1 && arg.startsWith('-');
}

// Parses a key: a whole number from 0 to 254 in decimal.
bool ParseKey(const QByteArray& text, int& key) {
    if (text.isEmpty() || text.size() > 3)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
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

// The absolute form of a path, from the working folder's bytes; "./" in
// front is dropped, nothing else is changed.
QByteArray AbsolutePath(QByteArray path) {
    if (path.startsWith('/'))
        return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return path;
    QByteArray folder(cwd);
    std::free(cwd);
    while (path.startsWith("./")) {
        path.remove(0, 2);
        while (path.startsWith('/'))
            path.remove(0, 1);
    }
    if (path.isEmpty() || path == ".")
        return folder;
    return folder.endsWith('/') ? folder + path : folder + '/' + path;
}

bool WriteAll(std::FILE* stream, const QByteArray& bytes) {
    return bytes.isEmpty() ||
           std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
}

void WriteErrorLine(std::FILE* err, const QByteArray& message) {
    WriteAll(err, ErrorLine(message));
    std::fflush(err);
}

// What a signal that asks the program to stop did while --key ran: the
// signal, and the running copy's cancel flag, which it sets.
std::atomic<std::atomic<bool>*> g_cancelFlag{nullptr};
std::atomic<int> g_stopSignal{0};
// Only what is lock-free may be touched from a signal handler.
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int sig) {
    g_stopSignal = sig;
    if (std::atomic<bool>* cancelled = g_cancelFlag.load())
        cancelled->store(true);
}

// Ends the program by the signal that stopped it, as a shell expects.
int EndBySignal(int sig) {
    std::fflush(nullptr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 128 + sig;
}

} // namespace

CommandLine ParseCommandLine(const QList<QByteArray>& args) {
    QList<QByteArray> plain; // arguments that are not options
    bool force = false, findKey = false, key = false, restore = false, onlyNames = false;
    for (const QByteArray& arg : args) {
        if (onlyNames || !IsOption(arg)) {
            plain << arg;
        } else if (arg == "--") {
            onlyNames = true;
        } else if (arg == "--help" || arg == "-h") {
            CommandLine cmd;
            cmd.mode = CommandLine::Mode::Help;
            return cmd;
        } else if (arg == "--version") {
            CommandLine cmd;
            cmd.mode = CommandLine::Mode::Version;
            return cmd;
        } else if (arg == "--find-key") {
            findKey = true;
        } else if (arg == "--key") {
            key = true;
        } else if (arg == "--restore") {
            restore = true;
        } else if (arg == "--force") {
            force = true;
        } else {
            return UsageError(QStringLiteral("unknown option %1").arg(Shown(arg)));
        }
    }
    CommandLine cmd;
    if (findKey && key)
        return UsageError(QStringLiteral("--find-key and --key do not go together"));
    if (restore && (findKey || key))
        return UsageError(QStringLiteral("--restore goes with neither --find-key nor --key"));
    if (force && !key)
        return UsageError(QStringLiteral("--force goes only with --key"));
    if (restore) {
        if (plain.size() > 1)
            return UsageError(QStringLiteral("--restore takes at most one file"));
        cmd.mode = CommandLine::Mode::Restore;
        if (!plain.isEmpty())
            cmd.file = AbsolutePath(plain.front());
        return cmd;
    }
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
        cmd.file = AbsolutePath(plain.front());
    return cmd;
}

QByteArray SynopsisText() {
    return QByteArrayLiteral("Usage: vortane [FILE]\n"
                             "       vortane --restore [FILE]\n"
                             "       vortane --find-key FILE\n"
                             "       vortane --key N [--force] SOURCE DESTINATION\n"
                             "       vortane --help | --version\n");
}

QByteArray UsageText() {
    return SynopsisText() +
           QByteArrayLiteral(
               "\n"
               "Vortane writes a transformed copy of a file. In the window, the key is\n"
               "how long you take to type a password, in tenths of a second (0 to 254);\n"
               "running Vortane over the copy with the same typing time restores the file.\n"
               "With only 255 keys this keeps a file from a casual look, not from an\n"
               "attacker.\n"
               "\n"
               "  FILE             start the window with FILE in the File Name field\n"
               "  --restore [FILE] open the Restore window for FILE (or choose a file\n"
               "                   first): it finds the key, shows what the file becomes,\n"
               "                   and writes the restored copy where you choose\n"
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

QByteArray VersionText() {
    return QByteArrayLiteral("vortane " VORTANE_VERSION "\n");
}

int RunKey(const CommandLine& cmd, std::FILE* err, bool showProgress) {
    auto fail = [err](int status, const QByteArray& message) {
        WriteErrorLine(err, message);
        return status;
    };
    auto failWith = [&fail](int status, const platform::Exception& e) {
        return fail(status, platform::ErrorMessageText(e.message()).toUtf8());
    };
    int key = 0;
    if (!ParseKey(cmd.keyText, key))
        return fail(2, "the key must be a whole number from 0 to 254, not \"" +
                           ShownName(cmd.keyText) + "\".");

    g_stopSignal = 0;
    platform::InstallStopSignalHandler(OnStopSignal);
    std::unique_ptr<ProtectJob> job;
    try {
        job = std::make_unique<ProtectJob>(cmd.source, cmd.destination);
    } catch (const platform::EInOutError& e) {
        // No room for the new file (a full disk or inode table) is a write
        // that failed, not bad input.
        return failWith(e.is(platform::InOutCode::DiskFull) ? 1 : 2, e);
    } catch (const platform::Exception& e) {
        return failWith(2, e);
    }
    // A symlink counts as an existing file even when it leads nowhere yet:
    // the copy would go where it points.
    struct stat st {};
    if ((job->replacesFile() || ::lstat(cmd.destination.constData(), &st) == 0) && !cmd.force)
        return fail(2, ShownName(cmd.destination) + " exists; add --force to replace it.");
    if (g_stopSignal) {
        job.reset();
        return EndBySignal(g_stopSignal);
    }

    // The copy runs as a task, as in the window; this thread shows how far
    // it has come. A signal that asks to stop cancels the task directly.
    int status = 0;
    QByteArray message;
    bool stopped = false;
    {
        platform::Task task([&](platform::TaskProgress& progress) {
            g_cancelFlag = &progress.cancelled;
            if (g_stopSignal) // one that came before the line above
                progress.cancelled = true;
            job->run(static_cast<std::uint8_t>(key), &progress);
        });
        const std::int64_t total = job->size();
        while (!task.waitFor(std::chrono::milliseconds(250))) {
            if (showProgress) {
                const std::int64_t done = task.progress().done.load(std::memory_order_relaxed);
                const QString line =
                    QStringLiteral("\r%1 of %2 written").arg(SizeText(done), SizeText(total));
                WriteAll(err, line.toUtf8());
                std::fflush(err);
            }
        }
        if (showProgress) {
            WriteAll(err, "\r\033[K");
            std::fflush(err);
        }
        try {
            task.end();
        } catch (const platform::EAbort&) {
            stopped = true;
        } catch (const platform::Exception& e) {
            status = 1;
            message = platform::ErrorMessageText(e.message()).toUtf8();
        }
        g_cancelFlag = nullptr;
    }
    // The unfinished copy is gone before the program ends.
    job.reset();
    if (stopped)
        return g_stopSignal ? EndBySignal(g_stopSignal) : 1;
    return status ? fail(status, message) : 0;
}

int RunCommandLine(const CommandLine& cmd, char* program) {
    QByteArray out;
    QByteArray err;
    int status = 0;
    switch (cmd.mode) {
    case CommandLine::Mode::Help:
        out = UsageText();
        break;
    case CommandLine::Mode::Version:
        out = VersionText();
        break;
    case CommandLine::Mode::Usage:
        err = ErrorLine(cmd.error.toUtf8()) + SynopsisText() + "Try 'vortane --help' for more.\n";
        status = 2;
        break;
    default: {
        int argc = 1;
        QCoreApplication app(argc, &program);
        platform::InstallUnfinishedFileCleanup();
        if (cmd.mode == CommandLine::Mode::Key)
            return RunKey(cmd, stderr, ::isatty(STDERR_FILENO));
        status = RunFindKey(cmd.file, out, err);
        break;
    }
    }
    WriteAll(stderr, err);
    std::fflush(stderr);
    // Output that does not arrive (a full disk, a closed descriptor) is an
    // error, as in the tools of the system.
    errno = 0;
    if (!WriteAll(stdout, out) || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int why = errno ? errno : EIO;
        WriteErrorLine(
            stderr,
            "write error: " +
                platform::ErrorMessageText(platform::InOutErrorFromErrno(why).message()).toUtf8());
        return 1;
    }
    return status;
}
