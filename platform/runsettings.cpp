#include "runsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace platform {

namespace {

// Owns the folder; the application object destroys it as its child.
class RunFolder : public QObject {
public:
    RunFolder(const QString& base, QObject* parent)
        : QObject(parent)
        , m_dir(base + QStringLiteral("/vortane-XXXXXX")) {}
    QString path() const { return m_dir.isValid() ? m_dir.path() : QString(); }

private:
    QTemporaryDir m_dir;
};

} // namespace

void KeepSettingsForThisRun() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtime(base);
    if (base.isEmpty() || !runtime.isDir() || !runtime.isWritable())
        base = QDir::tempPath();
    auto* folder = new RunFolder(base, QCoreApplication::instance());
    QString path = folder->path();
    // Without a folder of its own the run stores nothing at all: no folder
    // can be made below a device.
    if (path.isEmpty())
        path = QStringLiteral("/dev/null/vortane");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

} // namespace platform
