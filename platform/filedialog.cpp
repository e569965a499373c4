#include "platform/filedialog.h"

#include "platform/dialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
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
    // While a name is typed, Qt's dialog selects in its list whatever the
    // text names so far ("/tmp/q" selects the folder q) and should drop that
    // again at the next key. When one key names a second existing path (the
    // one letter of a folder right after a "/"), the old row is only partly
    // dropped and stays selected unseen: the dialog then takes that folder
    // for the answer, greys out Save and goes into the folder on Enter. What
    // the user types is the answer, so every edit of the name starts from an
    // empty selection, before the dialog selects what the new text names.
    auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (nameEdit && list && list->selectionModel()) {
        QItemSelectionModel* selection = list->selectionModel();
        connect(nameEdit, &QLineEdit::textEdited, selection, &QItemSelectionModel::clearSelection);
    }
    Placer placer;
    dialog.installEventFilter(&placer);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}

} // namespace platform
