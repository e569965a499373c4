#include "protectfile.h"

#include "copytransformed.h"

ProtectJob::ProtectJob(const QString& sourceName, const QString& destName) {
    m_source.bind(sourceName);
    m_source.openExisting();
    m_dest.bind(destName);
    m_dest.create(&m_source);
}

void ProtectJob::run(std::uint8_t key, platform::TaskProgress* progress) {
    CopyTransformed(m_source, m_dest, key, progress);
    m_source.close();
    m_dest.close();
}
