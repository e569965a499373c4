#include "encryptfile.h"

#include "backgroundtask.h"
#include "keystate.h"
#include "messagebox.h"
#include "passworddlg1.h"
#include "protectfile.h"
#include "task.h"

#include <QFileInfo>

void EncryptFile(const QString& sourceName, const QString& destName) {
    // Both files are checked before the key is asked; the destination's
    // name is taken only once the copy is complete and on the disk.
    ProtectJob job(sourceName, destName);

    ShowPasswordDlg();
    const std::uint8_t key = TypeTicks;

    platform::RunInBackground(QStringLiteral("Encrypting %1").arg(QFileInfo(sourceName).fileName()),
                              job.size(),
                              [&](platform::TaskProgress& progress) { job.run(key, &progress); });

    platform::MessageBox(sourceName + QStringLiteral(" encrypted."), QStringLiteral("Information"),
                         platform::MessageIcon::Information);
}
