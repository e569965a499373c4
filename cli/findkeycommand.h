#pragma once

// `vortane --find-key FILE`: the key search's answer as lines for a terminal,
// with the command that restores the file under each key.

#include <QByteArray>

// The command that restores `fileName` with `key` into fileName.restored,
// with the name's bytes quoted exactly.
QByteArray RestoreCommand(int key, const QByteArray& fileName);

// Searches the file and adds one line per candidate to `out`. Returns the
// exit code: 0 when a key (or "none") was found; 1 when none was, or the
// search itself failed, with a one-line message on `err`; 2 when the file
// cannot be read (missing, a folder, ...), with its message on `err`. The
// lines carry the name's bytes as they are (quoted in the commands).
int RunFindKey(const QByteArray& fileName, QByteArray& out, QByteArray& err);
