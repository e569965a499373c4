#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class ProtectJob;

// Writes to `destName` the transformed copy of `sourceName`, with the key the
// user types in the key dialog, and says so. The copy runs while the windows
// stay alive, with a progress window for a long one. Every failure leaves as
// platform::EInOutError (or platform::Exception) for the default error
// handler, a cancel as platform::EAbort; either way the destination is as it
// was before.
void EncryptFile(const QString& sourceName, const QString& destName);

// The copy step of EncryptFile, for every window that writes a transformed
// copy: runs the prepared `job` with `key` on a thread of its own behind the
// progress window (titled `caption`, showing `label`), and returns once the
// copy is complete and on the disk. Raises as EncryptFile does.
void CopyWithKey(std::unique_ptr<ProtectJob> job, std::uint8_t key, const QString& label,
                 const QString& caption = QStringLiteral("Encrypting"));
