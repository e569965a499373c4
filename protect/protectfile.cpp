#include "protectfile.h"

#include "copytransformed.h"
#include "exceptions.h"
#include "task.h"

ProtectJob::ProtectJob(const QString& sourceName, const QString& destName) {
    m_source.bind(sourceName);
    m_dest.bind(destName);
    prepare();
}

ProtectJob::ProtectJob(const QByteArray& sourceName, const QByteArray& destName) {
    m_source.bind(sourceName);
    m_dest.bind(destName);
    prepare();
}

void ProtectJob::prepare() {
    m_source.openExisting();
    m_dest.create(&m_source);
}

void ProtectJob::run(std::uint8_t key, platform::TaskProgress* progress) {
    const std::int64_t read = CopyTransformed(m_source, m_dest, key, progress);
    // A copy of a file that changed while it was read matches no version
    // of it: it must not pass for one.
    if (m_source.changedSinceOpened(read))
        throw platform::Exception(SourceChangedMessage());
    m_source.close();
    m_dest.commit(progress ? &progress->cancelled : nullptr);
}

QString ProtectJob::SourceChangedMessage() {
    return QStringLiteral("The source file changed while it was being copied; the destination "
                          "was left as it was");
}
