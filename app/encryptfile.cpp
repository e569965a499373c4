#include "encryptfile.h"

#include "backgroundtask.h"
#include "keystate.h"
#include "messagebox.h"
#include "passworddlg1.h"
#include "protectfile.h"
#include "task.h"

#include <QFileInfo>
#include <memory>

void EncryptFile(const QString& sourceName, const QString& destName) {
    // Both files are checked before the key is asked; the destination's
    // name is taken only once the copy is complete and on the disk.
    auto job = std::make_unique<ProtectJob>(sourceName, destName);

    ShowPasswordDlg();
    const std::uint8_t key = TypeTicks;

    CopyWithKey(std::move(job), key,
                QStringLiteral("Encrypting %1").arg(QFileInfo(sourceName).fileName()));

    platform::MessageBox(sourceName + QStringLiteral(" encrypted."), QStringLiteral("Information"),
                         platform::MessageIcon::Information);
}

void CopyWithKey(std::unique_ptr<ProtectJob> job, std::uint8_t key, const QString& label,
                 const QString& caption) {
    const std::int64_t size = job->size();
    // The job ends on the copy's thread, however the copy ends: releasing an
    // unfinished copy of gigabytes (after a cancel or an error) takes the
    // system a while, and the windows go on meanwhile.
    const auto copy = [&job, key](platform::TaskProgress& progress) {
        const std::unique_ptr<ProtectJob> running = std::move(job);
        running->run(key, &progress);
    };
    platform::RunInBackground(label, size, copy, caption);
}
