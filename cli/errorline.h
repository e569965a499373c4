#pragma once

// The one form of the program's error lines on standard error.

#include <QByteArray>

// "vortane: MESSAGE" and a line break.
QByteArray ErrorLine(const QByteArray& message);
