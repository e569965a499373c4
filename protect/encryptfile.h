#pragma once

#include <QString>

// Writes to `destName` the transformed copy of `sourceName`, with the key the
// user types in the key dialog, then says so and empties the main window's
// file name field. Every failure leaves as platform::EInOutError (or
// platform::Exception) for the default error handler; a destination left
// incomplete by a failure is removed.
void EncryptFile(const QString& sourceName, const QString& destName);
