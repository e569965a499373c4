#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace platform {

// An open or save dialog as a component of a form. It offers the single
// filter "All files (*.*)", which matches every file, names without a dot
// included; it remembers the path it last returned and offers it again; it is
// placed at half the width and a third of the height of the screen, less its
// outer size (the window system's frame included), and the program's other
// windows are disabled while it is up.
// The open dialog accepts a name that does not exist; the save dialog asks
// before an existing file is replaced.
class FileDialog : public QObject {
    Q_OBJECT
public:
    enum class Kind { Open, Save };

    FileDialog(Kind kind, QWidget* owner);

    // Runs the dialog; true when the user accepted a name, which fileName()
    // then returns. Cancel returns false and keeps the remembered path.
    bool execute();

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }

private:
    Kind m_kind;
    QString m_fileName;
};

} // namespace platform
