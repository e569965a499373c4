#pragma once

#include <QString>

// Writes to `destName` the transformed copy of `sourceName`, with the key the
// user types in the key dialog, and says so. The copy runs while the windows
// stay alive, with a progress window for a long one. Every failure leaves as
// platform::EInOutError (or platform::Exception) for the default error
// handler, a cancel as platform::EAbort; either way the destination is as it
// was before.
void EncryptFile(const QString& sourceName, const QString& destName);
