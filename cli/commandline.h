#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>

// What the command line asks for. With no arguments the program is the
// window, as always; the rest serves "Open with" and restoring by hand.
struct CommandLine {
    enum class Mode {
        Window,  // the main window, with `file` (if given) in the file name field
        Help,    // --help: the usage on stdout
        Version, // --version
        FindKey, // --find-key FILE
        Key,     // --key N [--force] SOURCE DESTINATION
        Restore, // --restore [FILE]: the Restore window, for `file` or one chosen first
        Usage,   // not understood: `error` and the usage on stderr, exit 2
    };
    // File names are the bytes given, never converted.
    Mode mode = Mode::Window;
    QByteArray file;        // Window, Restore: an absolute path (or empty); FindKey: the file
    QByteArray keyText;     // Key: N as given
    QByteArray source;      // Key
    QByteArray destination; // Key
    bool force = false;     // Key: an existing destination may be replaced
    QString error;          // Usage
};

// Reads the arguments after the program's name, as the bytes they are.
CommandLine ParseCommandLine(const QList<QByteArray>& args);

// The texts printed for --help, and (the synopsis only) for a command line
// not understood.
QByteArray UsageText();
QByteArray SynopsisText();
QByteArray VersionText();

// Runs `--key`: protects (or restores) SOURCE into DESTINATION with the key
// given, through the same file routine as the window. Errors go to `err`, one
// line each. Returns the exit status: 0 when the copy is complete and on the
// disk, 1 when it failed on the way, 2 for bad input (nothing written).
// Progress goes to `err` when `showProgress` is set (a terminal).
//
// SIGTERM, SIGINT, SIGHUP and SIGQUIT (those not ignored when the program
// started) stop the copy: before the copy has taken the destination's name,
// the destination stays as it was and the program then ends by that signal;
// once the name is taken, the run ends as a success.
int RunKey(const CommandLine& cmd, std::FILE* err, bool showProgress);

// Runs every mode but the window (which needs a display): prints the help,
// the version or the usage, or runs --key or --find-key with an application
// object of Qt Core only. `program` is the program's path (argv[0]). Returns
// the exit status; output that cannot be written is an error (status 1).
int RunCommandLine(const CommandLine& cmd, char* program);
