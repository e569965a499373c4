#include "platform/filedialog.h"

#include "platform/dialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QScreen>

namespace platform {

namespace {

// Moves a dialog to its place when it is shown, once its size is known.
class Placer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* dialog = static_cast<QWidget*>(watched);
            if (QScreen* screen = dialog->screen()) {
                const QRect area = screen->geometry();
                const QSize own = dialog->frameGeometry().size();
                dialog->move(area.x() + (area.width() - own.width()) / 2,
                             area.y() + (area.height() - own.height()) / 3);
            }
        }
        return false;
    }
};

} // namespace

FileDialog::FileDialog(Kind kind, QWidget* owner)
    : QObject(owner)
    , m_kind(kind) {}

bool FileDialog::execute() {
    RestoreActiveWindow restore;
    QFileDialog dialog(static_cast<QWidget*>(parent()));
    // Qt's own dialog: it can be placed, and it keeps the filter below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(m_kind == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // "*.*" would hide every name without a dot. The entry is shown as
    // "All files (*.*)" while the pattern in use is "*".
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QStringLiteral("All files (*.*) (*)"));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    Placer placer;
    dialog.installEventFilter(&placer);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}

} // namespace platform
