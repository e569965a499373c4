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
    switch (m_source.changeSinceOpened(read)) {
    case platform::UntypedFile::Change::Content:
        throw platform::Exception(SourceChangedMessage());
    case platform::UntypedFile::Change::Status:
        throw platform::Exception(SourceStatusChangedMessage());
    case platform::UntypedFile::Change::None:
        break;
    }
    m_source.close();
    m_dest.commit(progress ? &progress->cancelled : nullptr);
}

QString ProtectJob::SourceStatusChangedMessage() {
    return QStringLiteral("The source file's links, owner, permissions or attributes changed "
                          "while it was being copied, or it was written without its time "
                          "changing; the destination was left as it was");
}

QString ProtectJob::SourceChangedMessage() {
    return QStringLiteral("The source file changed while it was being copied; the destination "
                          "was left as it was");
}
