#pragma once

#include <QByteArray>

// The bytes of `word` quoted for a POSIX shell, on one line: in single
// quotes, or as $'...' (bash, zsh, ksh) when it holds control characters
// such as a line break or bytes that are not UTF-8, which are written as
// octal escapes.
QByteArray ShellQuote(const QByteArray& word);

// A file name as a message shows it: as it is when it is UTF-8 without
// control characters, else quoted as ShellQuote() does, so that it can
// neither pass for another name nor play tricks on a terminal.
QByteArray ShownName(const QByteArray& name);
