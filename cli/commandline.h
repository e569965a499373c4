#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

// What the command line asks for. With no arguments the program is the
// window, as always; the rest serves "Open with" and restoring by hand.
struct CommandLine {
    enum class Mode {
        Window,  // the main window, with `file` (if given) in the file name field
        Help,    // --help: the usage on stdout
        Version, // --version
        FindKey, // --find-key FILE
        Key,     // --key N [--force] SOURCE DESTINATION
        Usage,   // not understood: `error` and the usage on stderr, exit 2
    };
    Mode mode = Mode::Window;
    QString file;        // Window: an absolute path; FindKey: the file
    QString keyText;     // Key: N as given
    QString source;      // Key
    QString destination; // Key
    bool force = false;  // Key: an existing destination may be replaced
    QString error;       // Usage
};

// Reads the arguments after the program's name.
CommandLine ParseCommandLine(const QStringList& args);

// The texts printed for --help, and (the synopsis only) for a command line
// not understood.
QString UsageText();
QString SynopsisText();
QString VersionText();

// Runs `--key`: protects (or restores) SOURCE into DESTINATION with the key
// given, through the same file routine as the window. Errors go to `err`, one
// line each. Returns the exit status: 0 when the copy is complete and on the
// disk, 1 when it failed on the way, 2 for bad input (nothing written).
// Progress goes to `err` when `showProgress` is set (a terminal).
int RunKey(const CommandLine& cmd, QTextStream& err, bool showProgress);

// Runs every mode but the window (which needs a display): prints the help,
// the version or the usage, or runs --key or --find-key with an application
// object of Qt Core only. `program` is the program's path (argv[0]). Returns
// the exit status.
int RunCommandLine(const CommandLine& cmd, char* program);
