#include "filedialog.h"

#include "dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>

namespace platform {

namespace {

// Qt's own question before a file is replaced reads the file's name as
// markup when it looks like some ("<b>x.bin" shows as a bold "x.bin"). The
// dialog asks here instead, in Qt's words, with the name as plain text.
class QuestioningFileDialog : public QFileDialog {
public:
    explicit QuestioningFileDialog(QWidget* parent)
        : QFileDialog(parent) {
        setOption(QFileDialog::DontConfirmOverwrite);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        if (acceptMode() == AcceptSave && !files.isEmpty()) {
            const QFileInfo info(files.constFirst());
            if (info.exists() && !info.isDir() && !replaceAllowed(info.fileName()))
                return;
        }
        QFileDialog::accept();
    }

private:
    bool replaceAllowed(const QString& name) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QCoreApplication::translate(
                            "QFileDialog", "%1 already exists.\nDo you want to replace it?")
                            .arg(name),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    }
};

} // namespace

FileDialog::FileDialog(Kind kind, QWidget* owner)
    : QObject(owner)
    , m_kind(kind) {}

bool FileDialog::execute() {
    RestoreActiveWindow restore;
    QuestioningFileDialog dialog(static_cast<QWidget*>(parent()));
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
