#include "platform/filedialog.h"

#include "platform/dialog.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QListView>

namespace platform {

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
    // text names so far and drops it again at the next key. When one key
    // names a second existing path ("/tmp" then "/tmp/q": a one-letter folder
    // right after a "/"), the folder is selected while the old row is
    // dropped, and its selection is left in pieces that the next key no
    // longer finds to drop. The dialog then takes that folder for the
    // answer: Save greys out, or Enter goes into the folder. What the user
    // types is the answer, so every edit of the name starts from an empty
    // selection, before the dialog selects what the new text names.
    auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (nameEdit && list && list->selectionModel()) {
        QItemSelectionModel* selection = list->selectionModel();
        connect(nameEdit, &QLineEdit::textEdited, selection, &QItemSelectionModel::clearSelection);
    }
    new ScreenPlacer(&dialog, 3);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}

} // namespace platform
